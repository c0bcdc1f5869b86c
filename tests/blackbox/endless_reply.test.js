// A client that leaves while the backend streams its reply without pause: the service stops
// reading, closes its backend connection, and its memory stops growing. The backend writes as
// fast as the service takes the bytes, so every read of the exchange completes at once and the
// client's departure has to be noticed between reads. Memory is bounded with `ulimit -v`, so that
// a service that kept reading fails by running out instead of taking the machine's memory;
// ZARN_SANITIZER (set for sanitizer builds) runs without that bound.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { backendSocketOf, binaryPath, makeTempDir, request, uiSocketOf } from '../lib/harness.js';
import { rssKiB, until } from './proc_stats.js';

const sanitized = Boolean(process.env.ZARN_SANITIZER);

// Answers every request with a head that promises far more than will ever come, then writes body
// bytes for as long as the connection lasts.
class EndlessBackend {
    constructor(socketPath) {
        this.socketPath = socketPath;
        this.streaming = new Set();
        this.ended = 0;  // streams that ended because the service closed the connection
        this.server = net.createServer((socket) => {
            let head = '';
            socket.on('error', () => {});
            socket.on('data', (d) => {
                if (this.streaming.has(socket)) return;
                head += d.toString('latin1');
                if (!head.includes('\r\n\r\n')) return;
                this.streaming.add(socket);
                socket.write('HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n' +
                    'content-length: 1000000000000000\r\n\r\n{"jsonrpc":"2.0","id":1,"result":"');
                this.#pump(socket);
            });
            socket.on('close', () => {
                if (this.streaming.delete(socket)) ++this.ended;
            });
        });
    }

    static chunk = Buffer.alloc(1 << 20, 'a');

    #pump(socket) {
        while (!socket.destroyed && socket.write(EndlessBackend.chunk));
        if (!socket.destroyed) socket.once('drain', () => this.#pump(socket));
    }

    async listen() {
        fs.mkdirSync(path.dirname(this.socketPath), { recursive: true });
        await new Promise((resolve) => this.server.listen(this.socketPath, resolve));
    }

    async stop() {
        for (const socket of this.streaming) socket.destroy();
        await new Promise((resolve) => this.server.close(resolve));
    }
}

let home;
let backend;
let child;
let stderr = '';
let exit;

before(async () => {
    home = makeTempDir();
    backend = new EndlessBackend(backendSocketOf(home));
    await backend.listen();
    const limits = sanitized ? 'true' : 'ulimit -v 4194304';
    child = spawn('bash', ['-c', `${limits} && exec "$0"`, binaryPath], {
        env: { PATH: process.env.PATH, HOME: home, NO_COLOR: '1' },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (code, signal) => (exit = { code, signal }));
    await until(() => exit !== undefined || stdout.includes('  Unix: '));
    assert.equal(exit, undefined, `service exited early: ${stderr}`);
    assert.equal((await request(uiSocketOf(home), { path: '/health' })).status, 200);
});

after(async () => {
    await backend.stop();
    if (!exit) child.kill('SIGTERM');
    await until(() => exit !== undefined);
    assert.deepEqual(exit, { code: 0, signal: null }, stderr);
});

const cases = [
    { name: 'a proxied call', head: (body) => `POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: ${body.length}\r\n\r\n${body}`, body: '{"jsonrpc":"2.0","method":"doc.get","id":1}' },
    { name: 'the readiness probe', head: () => 'GET /ready HTTP/1.1\r\nhost: x\r\n\r\n', body: '' },
];

for (const c of cases) {
    test(`a client that leaves during an endless reply to ${c.name}`, { timeout: 30000 }, async (t) => {
        const endedBefore = backend.ended;
        const client = net.createConnection(uiSocketOf(home));
        client.on('error', () => {});
        await new Promise((resolve) => client.once('connect', resolve));
        client.write(c.head(c.body));
        await until(() => backend.streaming.size === 1, { signal: t.signal });
        client.destroy();
        await until(() => backend.ended === endedBefore + 1 || exit !== undefined, {
            signal: t.signal,
            describe: () => `the backend still streams; service RSS ${rssKiB(child.pid)} KiB`,
        });
        assert.equal(exit, undefined, `the service ended: ${stderr}`);
        // Nothing is read for the gone client any more: what the service holds stays put.
        const settled = rssKiB(child.pid);
        await new Promise((resolve) => setTimeout(resolve, 200));
        assert.equal((await request(uiSocketOf(home), { path: '/health' })).status, 200);
        const later = rssKiB(child.pid);
        assert.ok(later < settled + 16 * 1024, `RSS went from ${settled} KiB to ${later} KiB`);
        assert.equal(stderr, '', 'a cancelled exchange writes nothing');
    });
}
