// A client that leaves while its request waits on a backend that never answers: the backend
// exchange is cancelled, the backend sees its connection closed, and the service's open
// descriptors return to what they were before the request. A client that only stops sending
// (half-close) is still waiting for its answer and gets it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Service, backendSocketOf, makeTempDir, request } from '../lib/harness.js';
import { descriptorCount, holding, socketCount, until } from './proc_stats.js';

const envelope = '{"jsonrpc":"2.0","result":"late","id":1}';
const lateReply = `HTTP/1.1 200 OK\r\ncontent-length: ${envelope.length}\r\n\r\n${envelope}`;

// Holds every request it receives without answering, until told to answer.
class SilentBackend {
    constructor(socketPath) {
        this.socketPath = socketPath;
        this.open = new Set();  // connections that carried a request and are still open
        this.closedExchanges = 0;
        this.answerAtOnce = false;
        this.waiters = [];
        this.server = net.createServer((socket) => {
            let bytes = '';
            let holding = false;
            socket.on('error', () => {});
            socket.on('data', (d) => {
                bytes += d.toString('latin1');
                if (holding || !bytes.includes('\r\n\r\n')) return;
                if (this.answerAtOnce) {
                    socket.end(lateReply);
                    return;
                }
                holding = true;
                this.open.add(socket);
                this.#changed();
            });
            socket.on('close', () => {
                if (holding) {
                    this.open.delete(socket);
                    ++this.closedExchanges;
                    this.#changed();
                }
            });
        });
    }

    static async start(socketPath) {
        const backend = new SilentBackend(socketPath);
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        await new Promise((resolve) => backend.server.listen(socketPath, resolve));
        return backend;
    }

    waitFor(predicate) {
        if (predicate(this)) return Promise.resolve();
        return new Promise((resolve) => this.waiters.push({ predicate, resolve }));
    }

    answerAll() {
        for (const socket of this.open) socket.end(lateReply);
    }

    async stop() {
        for (const socket of this.open) socket.destroy();
        await new Promise((resolve) => this.server.close(resolve));
    }

    #changed() {
        this.waiters = this.waiters.filter((w) => {
            if (!w.predicate(this)) return true;
            w.resolve();
            return false;
        });
    }
}

const rpcRequest = (id) => {
    const body = `{"method":"slow","id":${id}}`;
    return `POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: ${body.length}\r\n\r\n${body}`;
};

function connect(socketPath) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath);
        sock.once('connect', () => resolve(sock));
        sock.once('error', reject);
    });
}

let service;
let backend;
let baseline;

// How to wait for the service's descriptors to return to the baseline, and what to say if not.
const settled = (t) => ({
    signal: t.signal,
    describe: () => `${baseline} descriptors expected, holding ${holding(service.child.pid)}; ` +
        `${backend.open.size} held at the backend`,
});

before(async () => {
    const home = makeTempDir();
    backend = await SilentBackend.start(backendSocketOf(home));
    service = await Service.start({ home });
    const idleSockets = socketCount(service.child.pid);
    // Every worker thread sets up its event loop on its first connection: go round them all
    // first, so that the baseline holds everything that stays.
    backend.answerAtOnce = true;
    for (let i = 0; i < 3 * os.availableParallelism() + 2; ++i) {
        const response = await request(service.socketPath, { method: 'POST', path: '/rpc', body: '{"method":"m","id":1}' });
        assert.equal(response.body, '{"jsonrpc":"2.0","id":1,"result":"late"}');
    }
    backend.answerAtOnce = false;
    await until(() => socketCount(service.child.pid) === idleSockets, {
        signal: AbortSignal.timeout(60000),
        describe: () => `${idleSockets} sockets expected, holding ${holding(service.child.pid)}`,
    });
    baseline = descriptorCount(service.child.pid);
});

after(async () => {
    await backend.stop();
    const { code } = await service.stop();
    assert.equal(code, 0);
    assert.equal(service.stderr, '', 'a cancelled exchange writes nothing');
});

test('a client that closes while the backend holds its request', { timeout: 30000 }, async (t) => {
    const client = await connect(service.socketPath);
    client.write(rpcRequest(1));
    await backend.waitFor((b) => b.open.size === 1);
    const closedBefore = backend.closedExchanges;
    client.destroy();
    await backend.waitFor((b) => b.closedExchanges === closedBefore + 1);
    await until(() => descriptorCount(service.child.pid) === baseline, settled(t));
});

test('a client that closes right after sending', { timeout: 30000 }, async (t) => {
    // The request may still be on its way to the backend, or not have left the service yet.
    for (let i = 0; i < 20; ++i) {
        const client = await connect(service.socketPath);
        client.end(rpcRequest(i));
        client.destroy();
    }
    await until(() => descriptorCount(service.child.pid) === baseline && backend.open.size === 0, settled(t));
});

test('many clients leaving at once', { timeout: 60000 }, async (t) => {
    const n = 200;
    const clients = await Promise.all(Array.from({ length: n }, () => connect(service.socketPath)));
    clients.forEach((c, i) => c.write(rpcRequest(i)));
    await backend.waitFor((b) => b.open.size === n);
    assert.ok(descriptorCount(service.child.pid) >= baseline + 2 * n, 'a client and a backend connection each');
    for (const c of clients) c.destroy();
    await backend.waitFor((b) => b.open.size === 0);
    await until(() => descriptorCount(service.child.pid) === baseline, settled(t));
});

test('a client that only stops sending still gets its answer', { timeout: 30000 }, async (t) => {
    const client = await connect(service.socketPath);
    const received = [];
    client.on('data', (d) => received.push(d));
    const closed = new Promise((resolve) => client.on('close', resolve));
    client.end(rpcRequest(7));
    await backend.waitFor((b) => b.open.size === 1);
    backend.answerAll();
    await closed;
    const text = Buffer.concat(received).toString('latin1');
    assert.match(text, /^HTTP\/1\.1 200 OK\r\n/);
    assert.ok(text.endsWith('\r\n\r\n{"jsonrpc":"2.0","id":7,"result":"late"}'), text);
    await until(() => descriptorCount(service.child.pid) === baseline, settled(t));
});
