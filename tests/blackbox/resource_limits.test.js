// The service under tight resource limits: a backend reply larger than the memory the service may
// take fails that call alone, descriptors that run out pause accepting instead of ending the
// service, and the soft limit on open files is raised to the hard one at start. Limits
// are set with `ulimit` in the shell that execs the service. ZARN_SANITIZER (set for sanitizer
// builds) skips the memory cases: ASan reserves far more address space than any such limit.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { backendSocketOf, request } from '../lib/harness.js';
import { LimitedService } from './limited_service.js';
import { descriptorCount, descriptorsBelow, holding, socketCount, until } from './proc_stats.js';
import { Client } from './keep_alive_client.js';

const sanitized = Boolean(process.env.ZARN_SANITIZER);

const waiting = (t, service) => ({ signal: t.signal, describe: () => holding(service.pid) });

// Processors this process may run on, which the service inherits: one worker each.
function processorCount() {
    const list = /^Cpus_allowed_list:\s*(\S+)$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1];
    return list.split(',').reduce((n, range) => {
        const [from, to = from] = range.split('-').map(Number);
        return n + to - from + 1;
    }, 0);
}

// Opens a connection; resolves with it once connected or refused.
function connect(socketPath) {
    return new Promise((resolve) => {
        const sock = net.createConnection(socketPath);
        sock.on('error', () => {});
        sock.once('connect', () => resolve(sock));
        sock.once('error', () => resolve(sock));
        sock.once('close', () => resolve(sock));
    });
}

describe('descriptors running out', () => {
    // Limits just above what a service needs to start with a reactor (three descriptors) for each
    // worker: a fresh service has accepted on few workers yet, and no worker may need descriptors
    // of its own once accepts have taken the last ones.
    const reactors = 3 * processorCount();
    for (const limit of [reactors + 12, reactors + 13, reactors + 14, 128]) {
        test(`under ulimit -n ${limit} pause accepting, and the service accepts again once some close`, { timeout: 60000 }, async (t) => {
            const service = new LimitedService({ limits: `ulimit -n ${limit}` });
            const sockets = [];
            try {
                await service.listening();
                while (!service.stdout.includes('accepting paused') && !service.exit && sockets.length < 2 * limit) {
                    sockets.push(await connect(service.socketPath));
                }
                await until(() => service.stdout.includes('accepting paused') || service.exit, waiting(t, service));
                service.assertRunning();
                assert.match(service.stdout, /WARN.*Too many open files \(os error 24\): accepting paused for 500 ms\n/);
                assert.equal(service.stderr, '');
                for (const sock of sockets.splice(0)) sock.destroy();
                // Queued behind every connection given up while still waiting to be accepted: the
                // service takes those a few at a time and may pause again between them.
                assert.equal((await request(service.socketPath, { path: '/health', idleMs: 30000 })).status, 200);
                service.assertRunning();
                assert.deepEqual(await service.stop(), { code: 0, signal: null });
                assert.match(service.stdout, /Server stopped/);
            } finally {
                for (const sock of sockets) sock.destroy();
                await service.stop();
            }
        });
    }

    // A call's socket finds no descriptor: the backend is fine, and neither /ready nor the log
    // may say otherwise. First every descriptor is taken, so that every call fails; then a few
    // are free and many calls at once race for them. /rpc keeps its one answer for a call that
    // could not be made.
    test('with no descriptor left for a call, /ready names the service\'s shortage and the backend is not reported down', { timeout: 60000 }, async (t) => {
        const limit = Math.max(128, reactors + 64);
        const service = new LimitedService({ limits: `ulimit -n ${limit}` });
        const backend = await startAnsweringBackend(backendSocketOf(service.home));
        const clients = [];
        const ready = 'GET /ready HTTP/1.1\r\nhost: x\r\n\r\n';
        const readyBody = '{"status":"ready"}';
        const shortBody = '{"status":"unavailable","reason":"service out of file descriptors"}';
        try {
            await service.waitListening();
            const idleSockets = socketCount(service.pid);
            assert.equal((await request(service.socketPath, { path: '/ready' })).body, readyBody);
            // The service closes a connection a moment after its answer: none may be closing
            // while the descriptors are counted out. Each connection answered once then is one
            // the service holds.
            await until(() => socketCount(service.pid) === idleSockets, waiting(t, service));
            while (descriptorsBelow(service.pid, limit) < limit) {
                const client = await Client.open(service.socketPath);
                clients.push(client);
                assert.equal((await client.send('GET /health HTTP/1.1\r\nhost: x\r\n\r\n')).status, 200);
            }
            for (let i = 0; i < 20; ++i) {
                assert.deepEqual(await clients[0].send(ready), { status: 503, body: shortBody });
            }
            const call = '{"jsonrpc":"2.0","method":"db.list","params":{},"id":7}';
            assert.deepEqual(await clients[0].send(`POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: ${call.length}\r\n\r\n${call}`), {
                status: 200, body: '{"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Backend unavailable"}}',
            });

            for (const client of clients.splice(-3)) client.close();
            await until(() => descriptorsBelow(service.pid, limit) <= limit - 3, waiting(t, service));
            const seen = { ready: 0, short: 0 };
            for (let round = 0; round < 20; ++round) {
                for (const { body } of await Promise.all(clients.slice(0, 16).map((c) => c.send(ready)))) {
                    assert.ok(body === readyBody || body === shortBody, body);
                    ++seen[body === readyBody ? 'ready' : 'short'];
                }
            }
            t.diagnostic(`ready=${seen.ready} out_of_descriptors=${seen.short}`);

            for (const client of clients.splice(0)) client.close();
            await until(() => descriptorsBelow(service.pid, limit) < limit - 16, waiting(t, service));
            assert.equal((await request(service.socketPath, { path: '/ready' })).body, readyBody);
            service.assertRunning();
            assert.doesNotMatch(service.stdout, /Backend unavailable|Backend available again/);
            assert.equal(service.stderr, '');
        } finally {
            for (const client of clients) client.close();
            await service.stop();
            await backend.stop();
        }
    });
});

test('the soft limit on open files is raised to the hard limit at start', async (t) => {
    const hard = Number(fs.readFileSync('/proc/self/limits', 'utf8').match(/^Max open files\s+\d+\s+(\d+)/m)?.[1]);
    if (!(hard > 256)) {
        t.skip(`the hard limit here (${hard}) leaves nothing to raise`);
        return;
    }
    const service = new LimitedService({ limits: 'ulimit -S -n 256' });
    try {
        await service.listening();
        const limits = fs.readFileSync(`/proc/${service.pid}/limits`, 'utf8');
        assert.deepEqual(/^Max open files\s+(\d+)\s+(\d+)/m.exec(limits).slice(1).map(Number), [hard, hard]);
    } finally {
        await service.stop();
    }
});

// A backend that answers every request with the head of a reply of `length` bytes, then sends
// its body for as long as the reader takes it.
async function startHugeReplyBackend(socketPath, length) {
    fs.mkdirSync(path.dirname(socketPath), { recursive: true });
    const chunk = Buffer.alloc(1 << 20, 0x20);
    const sockets = new Set();
    const server = net.createServer((socket) => {
        sockets.add(socket);
        socket.on('error', () => {});
        socket.on('close', () => sockets.delete(socket));
        let sent = 0;
        const pump = () => {
            while (sent < length && !socket.destroyed) {
                sent += chunk.length;
                if (!socket.write(chunk)) return socket.once('drain', pump);
            }
        };
        socket.on('data', () => {
            if (sent > 0) return;
            socket.write(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n`);
            pump();
        });
    });
    await new Promise((resolve) => server.listen(socketPath, resolve));
    return {
        async stop() {
            for (const socket of sockets) socket.destroy();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}

// A backend that reads each request whole and answers it with `true` for its id.
async function startAnsweringBackend(socketPath) {
    fs.mkdirSync(path.dirname(socketPath), { recursive: true });
    const server = net.createServer((socket) => {
        socket.on('error', () => {});
        let pending = Buffer.alloc(0);
        socket.on('data', (data) => {
            pending = Buffer.concat([pending, data]);
            const end = pending.indexOf('\r\n\r\n');
            if (end < 0) return;
            const length = Number(/content-length:\s*(\d+)/i.exec(pending.subarray(0, end).toString('latin1'))?.[1] ?? 0);
            if (pending.length < end + 4 + length) return;
            const call = JSON.parse(pending.subarray(end + 4, end + 4 + length).toString());
            pending = pending.subarray(end + 4 + length);
            const reply = JSON.stringify({ jsonrpc: '2.0', id: call.id ?? null, result: true });
            socket.write(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(reply)}\r\n\r\n${reply}`);
        });
    });
    await new Promise((resolve) => server.listen(socketPath, resolve));
    return { stop: () => new Promise((resolve) => server.close(resolve)) };
}

// The bursts of the memory cases: this many clients at once, each posting a call the size of
// the body limit.
const burstClients = 16;
const burstCallBytes = 2_097_152;

function postCall(socketPath, body) {
    return request(socketPath, { method: 'POST', path: '/rpc', headers: { 'content-type': 'application/json' }, body, idleMs: 60000 });
}

// What the service maps when idle and once it has served one burst, under `limits`: the base of
// a limit on memory.
async function mappedKib(limits) {
    const service = new LimitedService({ limits });
    const backend = await startAnsweringBackend(backendSocketOf(service.home));
    const vmSize = () => Number(/^VmSize:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${service.pid}/status`, 'utf8'))[1]);
    try {
        await service.listening();
        const idle = vmSize();
        await Promise.all(Array.from({ length: burstClients }, () => postCall(service.socketPath, callOfSize(0, burstCallBytes))));
        return { idle, warm: vmSize() };
    } finally {
        await service.stop();
        await backend.stop();
    }
}

// A call of exactly `size` bytes.
function callOfSize(id, size) {
    const empty = JSON.stringify({ jsonrpc: '2.0', method: 'doc.add', params: { text: '' }, id });
    return empty.replace('"text":""', `"text":"${'x'.repeat(size - empty.length)}"`);
}

describe('memory running out', { skip: sanitized && 'not under ulimit -v with a sanitizer runtime' }, () => {
    // Where memory runs out is not fixed: most often while the reply grows, which fails the call
    // (the JSON-RPC error); sometimes where an operation of the call starts, outside its code,
    // which fails the request (503 and close). Either way only that client is told.
    test('a backend reply larger than the memory the service may take fails that call alone', { timeout: 120000 }, async (t) => {
        const service = new LimitedService({ limits: `ulimit -v ${2048 * 1024}` });
        const backend = await startHugeReplyBackend(backendSocketOf(service.home), 3 * 1024 ** 3);
        try {
            await service.listening();
            // At most: the connection of the first request may still be closing.
            const descriptorsBefore = descriptorCount(service.pid);
            const body = JSON.stringify({ jsonrpc: '2.0', method: 'db.list', params: {}, id: 1 });
            const reply = await request(service.socketPath, { method: 'POST', path: '/rpc', headers: { 'content-type': 'application/json' }, body, idleMs: 60000 });
            if (reply.status === 200) {
                assert.deepEqual(JSON.parse(reply.body), { jsonrpc: '2.0', id: 1, error: { code: -32000, message: 'Backend unavailable' } });
                assert.match(service.stderr, /^OpenRPC transport: connection error: out of memory while reading the reply$/m);
                assert.doesNotMatch(service.stderr, /failed/);
            } else {
                assert.equal(reply.status, 503);
                assert.equal(reply.body, 'Failed to handle the request');
                assert.match(service.stderr, /^task 'request' failed: /m);
            }
            assert.doesNotMatch(service.stderr, /terminate/);
            service.assertRunning();
            assert.equal((await request(service.socketPath, { path: '/health' })).status, 200);
            await until(() => descriptorCount(service.pid) <= descriptorsBefore, waiting(t, service));
        } finally {
            await service.stop();
            await backend.stop();
        }
    });

    // Many clients at once, each body at the limit, with memory for about half of them (halfway
    // between what the service maps when idle and what the same burst made it map, which depends
    // on its number of workers): a request that finds no memory fails alone (503, or its
    // connection closes), the rest are answered, and the service goes on serving.
    const threeWorkers = { name: 'three workers', pin: 'taskset -p -c 0-2 $$ >/dev/null', skip: os.cpus().length < 3 && 'fewer than three processors' };
    const workers = [{ name: 'a worker per processor', pin: 'true' }, threeWorkers];
    // Measured under a limit far above both figures: the service sets its allocator up
    // differently when its address space is limited.
    const generousKib = 64 * 1024 * 1024;
    for (const { name, pin, skip } of workers) test(`requests at the body limit from many clients at once under little memory fail alone, ${name}`, { timeout: 120000, skip }, async (t) => {
        const { idle, warm } = await mappedKib(`${pin} && ulimit -v ${generousKib}`);
        const service = new LimitedService({ limits: `${pin} && ulimit -v ${Math.round((idle + warm) / 2)}` });
        const backend = await startAnsweringBackend(backendSocketOf(service.home));
        try {
            await service.listening();
            const outcomes = new Map();
            for (let round = 0; round < 3; round++) {
                const replies = await Promise.all(Array.from({ length: burstClients }, async (_, i) => {
                    const id = round * burstClients + i;
                    try {
                        return [id, await postCall(service.socketPath, callOfSize(id, burstCallBytes))];
                    } catch {
                        return [id, null];  // closed without an answer
                    }
                }));
                for (const [id, reply] of replies) {
                    const outcome = reply === null ? 'closed' : reply.status === 503 ? '503' : reply.status === 200 ? 'answered' : `status ${reply.status}`;
                    outcomes.set(outcome, (outcomes.get(outcome) ?? 0) + 1);
                    if (outcome === 'answered') assert.deepEqual(JSON.parse(reply.body), { jsonrpc: '2.0', id, result: true });
                    if (outcome === '503') assert.equal(reply.body, 'Failed to handle the request');
                }
            }
            t.diagnostic(JSON.stringify(Object.fromEntries(outcomes)));
            assert.deepEqual([...outcomes.keys()].filter((k) => !['answered', '503', 'closed'].includes(k)), []);
            assert.doesNotMatch(service.stderr, /terminate/);
            service.assertRunning();
            assert.equal((await request(service.socketPath, { path: '/health' })).status, 200);
        } finally {
            await service.stop();
            await backend.stop();
        }
    });

    // Without a limit, the allocator reserves address space per worker thread (64 MiB at a time)
    // that it mostly never uses. Under a limit the service keeps one pool for all threads, so
    // that the limit bounds memory in use: a burst that an unlimited service maps a given size
    // for is answered in full under 64 MiB less, burst after burst. Were it to reserve as without
    // a limit, three workers would start within 1 MiB of such a limit, fail a third of the first
    // burst and then no longer accept a connection at all.
    // The allocator's set-up is the same without the fast paths, but that build also holds each
    // body in flight as JSON values, tens of MiB more over a burst, which leaves the limit too
    // little room to say anything of the set-up: the margin below is the fast paths' measure.
    const generalBuild = process.env.ZARN_FAST_PATHS === '0' && 'measured against the fast paths\' memory per request';
    test(`under a limit on its address space the service spends it on requests, ${threeWorkers.name}`, { timeout: 120000, skip: threeWorkers.skip || generalBuild }, async (t) => {
        const { pin } = threeWorkers;
        const { warm } = await mappedKib(pin);
        const service = new LimitedService({ limits: `${pin} && ulimit -v ${warm - 64 * 1024}` });
        const backend = await startAnsweringBackend(backendSocketOf(service.home));
        try {
            await service.listening();
            for (let round = 0; round < 3; round++) {
                await Promise.all(Array.from({ length: burstClients }, async (_, i) => {
                    const id = round * burstClients + i;
                    const reply = await postCall(service.socketPath, callOfSize(id, burstCallBytes));
                    assert.equal(reply.status, 200);
                    assert.deepEqual(JSON.parse(reply.body), { jsonrpc: '2.0', id, result: true });
                }));
            }
            assert.equal(service.stderr, '');
            assert.equal((await request(service.socketPath, { path: '/health' })).status, 200);
        } finally {
            await service.stop();
            await backend.stop();
        }
    });
});
