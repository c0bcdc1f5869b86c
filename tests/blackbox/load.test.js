// Load and soak, bounded in count: many idle connections, many proxied requests in flight at
// once against a slow backend, a long run of sequential requests, and running out of descriptors
// while accepting. Nothing may be lost (every request answered, exactly) or kept (descriptors
// and memory return to where they were). ZARN_LOAD_SCALE divides the counts and ZARN_SANITIZER
// (set for sanitizer builds) leaves out the memory checks; the figures are written to the test
// output as diagnostics.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { backendSocketOf, makeTempDir, outputLines, request } from '../lib/harness.js';
import { descriptorCount, holding, ownFileLimit, rssKiB, socketCount, until } from './proc_stats.js';
import { LimitedService } from './limited_service.js';
import { Client } from './keep_alive_client.js';

const scale = Math.max(1, Number(process.env.ZARN_LOAD_SCALE ?? 1));
const idleConnections = Math.floor(10_000 / scale);
const concurrentRequests = Math.floor(1_000 / scale);
const sequentialRequests = Math.floor(100_000 / scale);
// Set for sanitizer builds, whose allocators keep freed memory: memory figures are reported only.
const sanitized = Boolean(process.env.ZARN_SANITIZER);
// Set to 0 for a service built without its fast paths: an idle connection then waits in its own
// coroutine frame, from the allocator's arenas, which keep its pages once it closes.
const fastPaths = process.env.ZARN_FAST_PATHS !== '0';

// Raises the soft limit on open files as far as the hard limit lets it (further when root).
const raiseFileLimit = 'ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"';

// A sound backend; `hold` makes it keep every request until `release()`.
class Backend {
    constructor(socketPath) {
        this.socketPath = socketPath;
        this.held = [];
        this.hold = false;
        this.waiters = [];
        this.server = net.createServer((socket) => {
            let bytes = '';
            socket.on('error', () => {});
            socket.on('data', (d) => {
                bytes += d.toString('latin1');
                const headEnd = bytes.indexOf('\r\n\r\n');
                if (headEnd < 0) return;
                const length = Number(/content-length: (\d+)/i.exec(bytes)[1]);
                if (bytes.length < headEnd + 4 + length) return;
                const method = JSON.parse(bytes.slice(headEnd + 4)).method;
                const envelope = `{"jsonrpc":"2.0","result":${JSON.stringify(method)},"id":1}`;
                const reply = `HTTP/1.1 200 OK\r\ncontent-length: ${envelope.length}\r\n\r\n${envelope}`;
                bytes = '';
                if (!this.hold) {
                    socket.end(reply);
                    return;
                }
                this.held.push(() => socket.end(reply));
                for (const w of this.waiters.splice(0)) w();
            });
        });
    }

    static async start(socketPath) {
        const backend = new Backend(socketPath);
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        // A deep accept queue: a burst of connections beyond it would be refused at once
        // (Unix sockets do not retry), which is a backend fault, not what is tested here.
        await new Promise((resolve) => backend.server.listen({ path: socketPath, backlog: 4096 }, resolve));
        return backend;
    }

    async waitHeld(n) {
        while (this.held.length < n) await new Promise((resolve) => this.waiters.push(resolve));
    }

    release() {
        for (const answer of this.held.splice(0)) answer();
    }

    stop() {
        return new Promise((resolve) => this.server.close(resolve));
    }
}

// Opens `count` connections from a child process with its own raised file limit, holds them
// until told, then closes them all.
const holderScript = `
const net = require('node:net');
const [socketPath, count] = [process.argv[1], Number(process.argv[2])];
const sockets = [];
let started = 0;
function next() {
    if (started < count) {
        ++started;
        open();
    }
}
function open() {
    const sock = net.createConnection(socketPath);
    sock.on('connect', () => {
        sockets.push(sock);
        if (sockets.length === count) process.stdout.write('held\\n');
        next();
    });
    sock.on('error', (e) => {
        // A full accept queue refuses at once: try again a moment later.
        if (e.code !== 'EAGAIN') {
            process.stderr.write(String(e) + '\\n');
            process.exit(1);
        }
        setTimeout(open, 5);
    });
}
for (let i = 0; i < 256; ++i) next();
process.stdin.on('data', () => {
    for (const s of sockets) s.destroy();
    process.stdout.write('closed\\n');
});
`;

async function holdConnections(socketPath, count) {
    const child = spawn('sh', ['-c', `${raiseFileLimit}; exec "$0" -e "$1" "$2" "$3"`, process.execPath, holderScript, socketPath, String(count)], {
        stdio: ['pipe', 'pipe', 'inherit'],
    });
    const { exited, waitLine } = outputLines(child, 'holder');
    return {
        held: () => waitLine('held'),
        close: async () => {
            child.stdin.write('close\n');
            await waitLine('closed');
            child.stdin.end();
            await exited;
        },
    };
}

const rpcBytes = (method, id) => {
    const body = `{"method":"${method}","id":${id}}`;
    return `POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: ${body.length}\r\n\r\n${body}`;
};

// Asks each worker thread for its first connection, so that what every thread sets up once
// is in place before anything is counted.
async function warmUp(service) {
    for (let i = 0; i < 3 * os.availableParallelism() + 2; ++i) {
        const response = await request(service.socketPath, { method: 'POST', path: '/rpc', body: '{"method":"warm","id":1}' });
        assert.equal(response.body, '{"jsonrpc":"2.0","id":1,"result":"warm"}');
    }
}

function report(t, figures) {
    t.diagnostic(Object.entries(figures).map(([k, v]) => `${k}=${v}`).join(' '));
}

describe('under load', () => {
    let service;
    let backend;
    let idleSockets;
    const waiting = (t, everyMs = 10) => ({ everyMs, signal: t.signal, describe: () => holding(service.pid) });

    before(async () => {
        const home = makeTempDir();
        backend = await Backend.start(backendSocketOf(home));
        service = new LimitedService({ home, limits: raiseFileLimit });
        await service.waitListening();
        idleSockets = socketCount(service.pid);
        await warmUp(service);
        await until(() => socketCount(service.pid) === idleSockets, {
            signal: AbortSignal.timeout(60000),
            describe: () => `${idleSockets} sockets expected, holding ${holding(service.pid)}`,
        });
    });

    after(async () => {
        await backend.stop();
        const exit = await service.stop();
        assert.deepEqual({ ...exit, stderr: service.stderr }, { code: 0, signal: null, stderr: '' });
    });

    test(`${idleConnections} idle connections, twice`, { timeout: 180000 }, async (t) => {
        if (service.fileLimit() < idleConnections + 256) {
            t.skip(`the service's file limit (${service.fileLimit()}) is below ${idleConnections + 256}`);
            return;
        }
        const descriptorsBefore = descriptorCount(service.pid);
        const rssBefore = rssKiB(service.pid);
        const rounds = [];
        for (let round = 0; round < 2; ++round) {
            const holder = await holdConnections(service.socketPath, idleConnections);
            await holder.held();
            // Connected is not yet accepted: wait until the service holds every one.
            await until(() => socketCount(service.pid) === idleSockets + idleConnections, waiting(t, 50));
            const held = rssKiB(service.pid);

            // Requests are still served while they stay open.
            const started = process.hrtime.bigint();
            const health = await request(service.socketPath, { path: '/health' });
            const healthUs = Math.round(Number(process.hrtime.bigint() - started) / 1000);
            assert.equal(health.body, '{"status":"ok"}');
            const proxied = await request(service.socketPath, { method: 'POST', path: '/rpc', body: '{"method":"busy","id":2}' });
            assert.equal(proxied.body, '{"jsonrpc":"2.0","id":2,"result":"busy"}');

            await holder.close();
            await until(() => descriptorCount(service.pid) <= descriptorsBefore, waiting(t, 50));
            rounds.push({ held, after: rssKiB(service.pid), healthUs });
        }
        report(t, {
            connections_held: idleConnections, rss_before_kib: rssBefore,
            ...Object.fromEntries(rounds.flatMap((r, i) => [
                [`rss_held_${i + 1}_kib`, r.held], [`rss_after_${i + 1}_kib`, r.after],
                [`health_while_held_${i + 1}_us`, r.healthUs]])),
        });
        if (sanitized) return;  // the sanitizers' allocators keep freed memory on purpose
        const [first, second] = rounds;
        // Closed connections give their memory back: part to the system, the rest to the
        // allocator, which the second round reuses instead of growing.
        if (fastPaths) {
            assert.ok(first.after < first.held, `RSS ${first.held} KiB held, ${first.after} KiB after closing`);
        }
        assert.ok(second.held - first.held <= Math.max(2048, (first.held - rssBefore) / 10),
            `RSS ${first.held} KiB in the first round, ${second.held} KiB in the second`);
        assert.ok(second.after - first.after <= 2048, `RSS after closing: ${first.after} KiB, then ${second.after} KiB`);
    });

    test(`${concurrentRequests} proxied requests in flight at once`, { timeout: 120000 }, async (t) => {
        if (ownFileLimit() < 3 * concurrentRequests + 256) {
            t.skip(`the test's file limit (${ownFileLimit()}) is below ${3 * concurrentRequests + 256}`);
            return;
        }
        const descriptorsBefore = descriptorCount(service.pid);
        backend.hold = true;
        const clients = await Promise.all(Array.from({ length: concurrentRequests }, () => Client.open(service.socketPath)));
        const answers = clients.map((c, i) => c.send(rpcBytes(`m${i}`, i)));
        // The backend answers none until it holds all of them: every one is in flight at once.
        await Promise.race([
            backend.waitHeld(concurrentRequests),
            Promise.any(answers).then((r) => {
                throw new Error(`answered before the backend answered any: ${r.body}`);
            }),
        ]);
        const inFlight = descriptorCount(service.pid) - descriptorsBefore;
        backend.hold = false;
        backend.release();
        const responses = await Promise.all(answers);
        responses.forEach((r, i) => {
            assert.equal(r.status, 200);
            assert.equal(r.body, `{"jsonrpc":"2.0","id":${i},"result":"m${i}"}`);
        });
        for (const c of clients) c.close();
        await until(() => descriptorCount(service.pid) <= descriptorsBefore, waiting(t, 20));
        report(t, { requests_in_flight: concurrentRequests, answered: responses.length, descriptors_in_flight: inFlight });
    });

    test(`${sequentialRequests} sequential requests`, { timeout: 600000 }, async (t) => {
        const perConnection = 1000;
        const mix = [
            [`GET /health HTTP/1.1\r\nhost: x\r\n\r\n`, (r) => r.status === 200 && r.body === '{"status":"ok"}'],
            [`GET /nothing HTTP/1.1\r\nhost: x\r\n\r\n`, (r) => r.status === 404 && r.body === 'Not found'],
            [`HEAD /health HTTP/1.1\r\nhost: x\r\n\r\n`, (r) => r.status === 200 && r.body === '', { head: true }],
            [`POST /rpc HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello`, (r) => r.body.includes('"code":-32700')],
            [rpcBytes('seq', 9), (r) => r.body === '{"jsonrpc":"2.0","id":9,"result":"seq"}'],
            [`OPTIONS /rpc HTTP/1.1\r\nhost: x\r\n\r\n`, (r) => r.status === 200 && r.body === ''],
        ];
        let served = 0;
        let checkpoint;
        const started = Date.now();
        while (served < sequentialRequests) {
            const client = await Client.open(service.socketPath);
            for (let i = 0; i < perConnection && served < sequentialRequests; ++i, ++served) {
                const [bytes, ok, options] = mix[served % mix.length];
                const response = await client.send(bytes, options);
                assert.ok(ok(response), `request ${served}: ${JSON.stringify(response)}`);
            }
            client.close();
            if (!checkpoint && served >= sequentialRequests / 10) {
                // After the first tenth: what a steady run holds.
                await until(() => socketCount(service.pid) === idleSockets, waiting(t));
                checkpoint = { descriptors: descriptorCount(service.pid), rss: rssKiB(service.pid) };
            }
        }
        await until(() => socketCount(service.pid) === idleSockets, waiting(t));
        const descriptorsEnd = descriptorCount(service.pid);
        const rssEnd = rssKiB(service.pid);
        report(t, {
            requests_served: served, seconds: (Date.now() - started) / 1000,
            descriptors_at_tenth: checkpoint.descriptors, descriptors_at_end: descriptorsEnd,
            rss_at_tenth_kib: checkpoint.rss, rss_at_end_kib: rssEnd,
        });
        assert.equal(descriptorsEnd, checkpoint.descriptors);
        if (sanitized) return;
        assert.ok(rssEnd - checkpoint.rss <= 2048, `RSS grew from ${checkpoint.rss} KiB to ${rssEnd} KiB`);
    });
});

test('running out of descriptors while accepting pauses accepting, and the service serves on', { timeout: 60000 }, async (t) => {
    const home = makeTempDir();
    const limit = 128;
    const service = new LimitedService({ home, limits: `ulimit -n ${limit}` });
    await service.waitListening();
    const clients = [];
    try {
        // Idle connections until the service can accept no more.
        for (let i = 0; i < 2 * limit && !service.exit; ++i) {
            const sock = net.createConnection(service.socketPath);
            sock.on('error', () => {});
            clients.push(sock);
            await new Promise((resolve) => {
                sock.once('connect', resolve);
                sock.once('error', resolve);
                sock.once('close', resolve);
            });
        }
        await until(() => service.stdout.includes('accepting paused') || service.exit, { signal: t.signal, describe: () => holding(service.pid) });
        report(t, { file_limit: limit, connections_opened: clients.length });
        assert.equal(service.exit, undefined, service.stderr);
        assert.match(service.stdout, /WARN.*Too many open files \(os error 24\): accepting paused for 500 ms\n/);
        assert.equal(service.stderr, '');
        for (const c of clients.splice(0)) c.destroy();
        const answer = await request(service.socketPath, { path: '/health' });
        assert.equal(answer.status, 200);
        assert.equal(service.exit, undefined, service.stderr);
    } finally {
        for (const c of clients) c.destroy();
        await service.stop();
    }
});
