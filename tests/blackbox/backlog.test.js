// A backend whose listen queue is full is busy, not down: a connect that would have to wait for
// room in the queue waits, for the probe and the exchange alike, and every call gets the
// backend's answer without the service ever logging the backend as unavailable. A client that
// leaves while its call waits for room ends that wait.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {
    Service, backendSocketOf, binaryPath, makeTempDir, outputLines, rawExchange, request, sleep,
} from '../lib/harness.js';
import { descriptorCount, holding, socketCount, until } from './proc_stats.js';

// Built beside the service (cmake/targets/test_helpers.cmake).
const slowBackendPath = process.env.ZARN_SLOW_BACKEND_BIN || path.join(path.dirname(binaryPath), 'slow_backend');

// tests/blackbox/slow_backend.cpp: listens with `backlog`, accepts one connection at a time and
// pauses `pauseMs` after each, answering every request with the result "pong".
class SlowBackend {
    constructor(socketPath, { backlog, pauseMs }) {
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        this.child = spawn(slowBackendPath, [socketPath, String(backlog), String(pauseMs)], {
            stdio: ['pipe', 'pipe', 'inherit'],
        });
        this.output = '';
        this.child.stdout.on('data', (d) => (this.output += d));
        ({ exited: this.exited, waitLine: this.waitLine } = outputLines(this.child, 'slow backend'));
    }

    static async start(socketPath, options) {
        const backend = new SlowBackend(socketPath, options);
        await backend.waitLine('listening');
        return backend;
    }

    // "hold" or "release", each at most once.
    async command(name, answer) {
        this.child.stdin.write(`${name}\n`);
        await this.waitLine(answer);
    }

    // The connections accepted from process `pid` since `offset` in the output, in order:
    // "request" or "empty" (a probe).
    connectionsFrom(pid, offset = 0) {
        return [...this.output.slice(offset).matchAll(/^connection (\d+) (\w+)\n/gm)]
            .filter((m) => Number(m[1]) === pid)
            .map((m) => m[2]);
    }

    async stop() {
        this.child.stdin.end();
        await this.exited;
    }
}

const rpcBody = (id) => `{"jsonrpc":"2.0","method":"m","params":{},"id":${id}}`;
const pong = (id) => `{"jsonrpc":"2.0","id":${id},"result":"pong"}`;

// A call may wait behind every other one: the client waits as long as the queue takes.
const patient = { idleMs: 120000 };

async function withSlowBackend(options, fn) {
    const home = makeTempDir();
    const backend = await SlowBackend.start(backendSocketOf(home), options);
    let service;
    let stopped;
    try {
        service = await Service.start({ home });
        await fn(service, backend);
    } finally {
        stopped = await service?.stop();
        await backend.stop();
    }
    assert.equal(stopped.code, 0);
    assert.equal(service.stderr, '', 'no exchange failed');
    assert.doesNotMatch(service.stdout, /Backend unavailable/);
}

describe('a backend with a full listen queue', () => {
    const scale = Number(process.env.ZARN_LOAD_SCALE || 1);
    const cases = [
        { name: 'backlog 1, one accept every 20 ms, 40 calls', backlog: 1, pauseMs: 20, calls: 40 },
        { name: 'backlog 128, accepting one at a time, 400 calls', backlog: 128, pauseMs: 0, calls: 400 },
    ];
    for (const { name, backlog, pauseMs, calls } of cases) {
        test(`${name}: every call gets the backend's answer`, { timeout: 120000 * scale }, async (t) => {
            await withSlowBackend({ backlog, pauseMs }, async (service, backend) => {
                const ids = Array.from({ length: calls }, (_, i) => i + 1);
                const [replies, probes] = await Promise.all([
                    Promise.all(ids.map((id) => request(service.socketPath, {
                        method: 'POST', path: '/rpc', body: rpcBody(id), ...patient,
                    }))),
                    Promise.all([1, 2, 3, 4].map(() => request(service.socketPath, { path: '/ready', ...patient }))),
                ]);
                const wrong = replies.filter((r, i) => r.body !== pong(ids[i]));
                assert.equal(wrong.length, 0, `${wrong.length} of ${calls} calls not answered by the backend, e.g. ${wrong[0]?.body}`);
                assert.deepEqual(probes.map((r) => [r.status, r.body]), Array(4).fill([200, '{"status":"ready"}']));
                // A probe and an exchange per call, each accepted in turn. The backend's line for
                // a connection comes on its own pipe, which may be read after the answer.
                const pid = service.child.pid;
                await until(() => backend.connectionsFrom(pid).length >= 2 * (calls + 4), {
                    signal: t.signal,
                    describe: () => `${backend.connectionsFrom(pid).length} connections seen`,
                });
                const seen = backend.connectionsFrom(pid);
                assert.equal(seen.filter((c) => c === 'request').length, calls + 4);
                assert.equal(seen.filter((c) => c === 'empty').length, calls + 4);
            });
        });
    }
});

test('a client that leaves while its call waits for room ends the wait', { timeout: 60000 }, async (t) => {
    await withSlowBackend({ backlog: 1, pauseMs: 0 }, async (service, backend) => {
        const pid = service.child.pid;
        // Every worker thread sets up its event loop on its first connection: go round them all
        // first, so that the baseline holds everything that stays.
        const idleSockets = socketCount(pid);
        for (let i = 0; i < 3 * os.availableParallelism() + 2; ++i) {
            assert.equal((await request(service.socketPath, { method: 'POST', path: '/rpc', body: rpcBody(i) })).body, pong(i));
        }
        await until(() => socketCount(pid) === idleSockets, {
            signal: t.signal,
            describe: () => `${idleSockets} sockets expected, holding ${holding(pid)}`,
        });
        const baseline = descriptorCount(pid);

        await backend.command('hold', 'held');
        const client = await new Promise((resolve, reject) => {
            const socket = net.createConnection(service.socketPath, () => resolve(socket));
            socket.once('error', reject);
        });
        const body = rpcBody(7);
        let answered = '';
        client.on('data', (d) => (answered += d));
        client.write(`POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: ${body.length}\r\n\r\n${body}`);
        // A service that does not wait answers at once; one that waits says nothing.
        await sleep(300);
        assert.equal(answered, '', 'the call waits while the queue is full');

        client.destroy();
        // The client's connection closes only once its call has ended, retries and all.
        await until(() => descriptorCount(pid) === baseline, {
            signal: t.signal,
            describe: () => `${baseline} descriptors expected, holding ${holding(pid)}`,
        });
        const since = backend.output.length;
        await backend.command('release', 'released');
        assert.equal((await request(service.socketPath, { method: 'POST', path: '/rpc', body: rpcBody(8) })).body, pong(8));
        await until(() => backend.connectionsFrom(pid, since).length >= 2, { signal: t.signal });
        // The call that was left connects no more: the backend sees only the next call.
        assert.deepEqual(backend.connectionsFrom(pid, since), ['empty', 'request']);
    });
});

test('a service told to stop while calls wait for room stops in order', { timeout: 60000 }, async () => {
    await withSlowBackend({ backlog: 1, pauseMs: 0 }, async (service, backend) => {
        await backend.command('hold', 'held');
        const calls = [1, 2, 3].map((id) => {
            const body = rpcBody(id);
            const head = `POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: ${body.length}\r\n\r\n`;
            return rawExchange(service.socketPath, head + body, patient);
        });
        await sleep(100);
        // Without a kill: stop() sends KILL only when TERM has not ended the service in time.
        const { code, signal } = await service.stop();
        assert.deepEqual({ code, signal }, { code: 0, signal: null });
        // Cut off unanswered, as any call still in progress at the end.
        assert.deepEqual(await Promise.all(calls), Array(3).fill({ text: '', closed: true }));
    });
});
