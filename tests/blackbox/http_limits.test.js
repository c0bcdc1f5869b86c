// What the HTTP layer holds for one hostile connection, read from /proc rather than timed: chunk
// lines and trailer sections must not grow without a bound, the bound on a chunk line gives the
// same answer however the line arrives, and a request that waits on the backend holds little more
// than its head, whatever its fields. Also: a body refused by its declared length must not make
// the connection reset before the client read the refusal, and a request target in absolute form
// is routed on its path.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { Service, backendSocketOf } from '../lib/harness.js';
import { FakeBackend } from './fake_backend.js';
import { rssKiB, until } from './proc_stats.js';

const CRLF = '\r\n';
const MiB = 1024 * 1024;
const sanitized = Boolean(process.env.ZARN_SANITIZER);

// Writes `head`, then `piece` of filler again and again as fast as the socket takes them, until
// the service closes the connection or `total` bytes are out. Resolves with what the service
// answered.
function flood(socketPath, head, piece, total) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath);
        const chunks = [];
        let closed = false;
        sock.on('data', (d) => chunks.push(d));
        sock.on('error', (e) => {
            if (e.code !== 'EPIPE' && e.code !== 'ECONNRESET') reject(e);
        });
        sock.on('close', () => {
            closed = true;
            resolve(Buffer.concat(chunks).toString('latin1'));
        });
        // The filler goes out in slices of 64 KiB, each after the last has left and the event
        // loop has had its turn (a write done at once is told of before any I/O is looked at):
        // the loop then reads between two slices, and takes an answer before the service can
        // drain its lingering close's 1 MiB and close, which would fail a write (and destroy the
        // socket with the answer unread) had the writes gone on without a read between them.
        const slice = 64 * 1024;
        const room = () => new Promise((resolve) => {
            const done = () => {
                sock.off('drain', done);
                sock.off('close', done);
                resolve();
            };
            sock.on('drain', done);
            sock.on('close', done);
        });
        sock.on('connect', async () => {
            sock.write(head);
            for (let sent = 0; sent < total && !closed && !sock.destroyed; sent += piece.length) {
                for (let at = 0; at < piece.length && !closed && !sock.destroyed; at += slice) {
                    if (!sock.write(piece.subarray(at, at + slice))) await room();
                    await new Promise((resolve) => setImmediate(resolve));
                }
            }
            if (!sock.destroyed) sock.end();
        });
    });
}

// Sends `bytes` the way a proxy forwards a request: everything is written before a byte of the
// answer is read. Resolves with whether every byte went out and what was answered.
function writeThenRead(socketPath, bytes) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath);
        sock.pause();
        let writeError = null;
        sock.on('error', (e) => {
            if (e.code !== 'EPIPE' && e.code !== 'ECONNRESET') reject(e);
            writeError ??= e.code;
        });
        sock.on('connect', () => {
            sock.write(bytes, (e) => {
                if (e) return;
                const chunks = [];
                sock.on('data', (d) => chunks.push(d));
                sock.on('end', () => sock.end());
                sock.on('close', () => resolve({ writeError, text: Buffer.concat(chunks).toString('latin1') }));
                sock.resume();
            });
        });
        sock.on('close', () => {
            if (writeError) resolve({ writeError, text: '' });
        });
    });
}

// Writes `bytes` in pieces cut at `cuts`, each write waited for and a moment left between them so
// that the service reads them apart, then reads until the service closes. Resolves with what it
// answered.
function deliver(socketPath, bytes, cuts) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath);
        const chunks = [];
        let failed = false;
        sock.on('connect', async () => {
            const ends = [...cuts, bytes.length];
            for (let at = 0, i = 0; i < ends.length && !failed && !sock.destroyed; at = ends[i++]) {
                await new Promise((done) => sock.write(bytes.subarray(at, ends[i]), done));
                if (ends.length < 10) await new Promise((done) => setTimeout(done, 20));
            }
        });
        sock.on('data', (d) => chunks.push(d));
        // The service may close while bytes are still being written: what it answered counts.
        sock.on('error', (e) => {
            failed = true;
            if (e.code !== 'EPIPE' && e.code !== 'ECONNRESET') reject(e);
        });
        sock.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
    });
}

const status = (text) => Number(text.split(' ')[1]);

let service;
let idleKiB;
before(async () => {
    service = await Service.start();
    idleKiB = rssKiB(service.child.pid);
});
after(async () => {
    const { code } = await service.stop();
    assert.equal(code, 0);
    assert.equal(service.stderr, '');
});

describe('chunk lines and trailers are bounded', () => {
    const chunkedHead = (target) =>
        `POST ${target} HTTP/1.1${CRLF}host: x${CRLF}transfer-encoding: chunked${CRLF}${CRLF}`;
    const extension = Buffer.alloc(MiB, 'a');
    const trailerField = Buffer.from(`x-t: ${'b'.repeat(1000)}${CRLF}`.repeat(1000));
    // [name, what follows the head, filler]: 64 MiB of filler that never ends its line or section.
    const cases = [];
    for (const target of ['/rpc', '/health']) {
        cases.push([`chunk extension on ${target}`, target, `1;`, extension]);
        cases.push([`trailer section on ${target}`, target, `5${CRLF}hello${CRLF}0${CRLF}`, trailerField]);
    }
    for (const [name, target, start, filler] of cases) {
        test(`64 MiB of ${name}: 400 and closed, memory stays small`, async () => {
            const text = await flood(service.socketPath, chunkedHead(target) + start, filler, 64 * MiB);
            assert.equal(status(text), 400, text.slice(0, 200));
            // Far less than what was sent: the bound plus the read buffer, whatever the allocator keeps.
            assert.ok(rssKiB(service.child.pid) < idleKiB + 16 * 1024,
                `RSS ${rssKiB(service.child.pid)} KiB, idle ${idleKiB} KiB`);
        });
    }

    // The bound is on the whole chunk-size line without its line end (size digits, leading
    // zeros, extensions), however its bytes arrive. [form, the line of `length` bytes, whether it
    // is the last chunk's]
    const forms = [
        ['size with leading zeros', (length) => `${'0'.repeat(length - 1)}5`, false],
        ['size and an extension', (length) => `5;${'e'.repeat(length - 2)}`, false],
        ['leading zeros and an extension', (length) => `${'0'.repeat(2000)}5;${'e'.repeat(length - 2002)}`, false],
        ['last chunk of zeros', (length) => '0'.repeat(length), true],
        ['last chunk with an extension', (length) => `0;${'e'.repeat(length - 2)}`, true],
    ];
    for (const [form, line, last] of forms) {
        for (const length of [4095, 4096, 4097, 6000]) {
            test(`chunk line of ${length} bytes, ${form}: the same answer in every delivery`, async () => {
                const expected = length <= 4096 ? 200 : 400;
                const before = last ? `5${CRLF}hello${CRLF}` : '';
                const body = before + line(length) + CRLF + (last ? '' : `hello${CRLF}0${CRLF}`) + CRLF;
                // A body the route reads, and one it drops.
                for (const target of ['/rpc', '/']) {
                    const head = `POST ${target} HTTP/1.1${CRLF}host: x${CRLF}transfer-encoding: chunked${CRLF}connection: close${CRLF}${CRLF}`;
                    const bytes = Buffer.from(head + body, 'latin1');
                    const deliveries = [
                        ['one write', []],
                        ['a byte per write', Array.from({ length: bytes.length - 1 }, (_, i) => i + 1)],
                        ['split in the middle of the line', [head.length + before.length + length / 2]],
                    ];
                    const answers = [];
                    for (const [delivery, cuts] of deliveries) {
                        answers.push(`${target}, ${delivery}: ${status(await deliver(service.socketPath, bytes, cuts))}`);
                    }
                    assert.deepEqual(answers, deliveries.map(([delivery]) => `${target}, ${delivery}: ${expected}`));
                }
            });
        }
    }

    test('a chunk line of 4 KiB and trailers that fit the head are accepted', async () => {
        const body = `5;${'a'.repeat(4096 - 3)}${CRLF}hello${CRLF}0${CRLF}x-t: ${'b'.repeat(300000)}${CRLF}${CRLF}`;
        const text = await flood(service.socketPath,
            `POST / HTTP/1.1${CRLF}host: x${CRLF}transfer-encoding: chunked${CRLF}connection: close${CRLF}${CRLF}${body}`,
            Buffer.alloc(0), 0);
        assert.equal(status(text), 200, text.slice(0, 200));
    });
});

describe('requests that wait on the backend', () => {
    let backend;
    before(async () => {
        backend = await FakeBackend.start(backendSocketOf(service.home), { respond: () => 'hang' });
    });
    after(async () => {
        await backend.stop();
    });

    const clients = 100;
    const call = '{"jsonrpc":"2.0","method":"server.ping","id":1}';
    const head = (fields) =>
        `POST /rpc HTTP/1.1${CRLF}host: x${CRLF}content-type: application/json${CRLF}` +
        `content-length: ${call.length}${CRLF}${fields}${CRLF}`;
    // The request's own three fields and `count` more, filling the head.
    const filling = (count) => {
        const line = Math.floor((417_792 - head('').length) / count);
        return `x:${'v'.repeat(line - 4)}${CRLF}`.repeat(count);
    };
    // What a request may hold besides its head: its connection, its read buffer, its tasks, the
    // bookkeeping of its fields.
    const fixedKiB = 32;
    // [name, fields, whether the head is refused]. What one case frees may serve the next without
    // growing the RSS, so the first is the one the figure holds best for.
    for (const [name, fields, refused] of [
        ['one field of 400 KB', `x-big: ${'v'.repeat(400_000)}${CRLF}`, false],
        ['104,000 empty fields', `a:${CRLF}`.repeat(104_000), true],
        ['1,000 fields that fill the head', filling(997), false],
        ['1,000 empty fields', `a:${CRLF}`.repeat(997), false],
    ]) {
        test(`${clients} heads of ${name}: each holds little more than its bytes`, async (t) => {
            const bytes = Buffer.from(head(fields) + call, 'latin1');
            const headKiB = (bytes.length - call.length) / 1024;
            backend.reset();
            const before = rssKiB(service.child.pid);
            const answers = [];
            const sockets = Array.from({ length: clients }, () => {
                const sock = net.createConnection(service.socketPath);
                sock.on('error', () => {});
                sock.once('data', (d) => answers.push(status(d.toString('latin1'))));
                sock.write(bytes);
                return sock;
            });
            // Each is either refused or waiting on the backend.
            await until(() => answers.length + backend.requests().length >= clients, {
                signal: t.signal,
                describe: () => `${answers.length} answered, ${backend.requests().length} at the backend`,
            });
            const grownKiB = rssKiB(service.child.pid) - before;
            for (const sock of sockets) sock.destroy();
            backend.releaseHanging();
            // Half as much again for the room the copy of the head has grown. A sanitizer's
            // allocator adds to every block and keeps freed ones on purpose.
            if (!sanitized) {
                assert.ok(grownKiB <= clients * (1.5 * headKiB + fixedKiB),
                    `${(grownKiB / clients).toFixed(1)} KiB a request for a head of ${headKiB.toFixed(1)} KiB`);
            }
            assert.deepEqual(answers, refused ? Array(clients).fill(431) : []);
        });
    }
});

describe('a body refused for its declared length', () => {
    const declared = 3 * MiB;
    const refusal = 'Failed to buffer the request body: length limit exceeded';
    const head = (fields = '') =>
        `POST /rpc HTTP/1.1${CRLF}host: x${CRLF}content-type: application/json${CRLF}` +
        `content-length: ${declared}${CRLF}${fields}${CRLF}`;

    test('80 clients that write the whole body before reading all get the 413', async () => {
        const bytes = Buffer.concat([Buffer.from(head()), Buffer.alloc(declared, 'x')]);
        const outcomes = [];
        for (let round = 0; round < 10; ++round) {
            outcomes.push(...(await Promise.all(
                Array.from({ length: 8 }, () => writeThenRead(service.socketPath, bytes)))));
        }
        const failed = outcomes.filter((o) => o.writeError || status(o.text) !== 413 || !o.text.endsWith(refusal));
        assert.equal(failed.length, 0, JSON.stringify(failed.slice(0, 3).map((o) => o.writeError ?? o.text)));
    });

    test('with 100-continue the 413 comes at once, without the body', async () => {
        const text = await new Promise((resolve, reject) => {
            const sock = net.createConnection(service.socketPath);
            let got = '';
            sock.on('error', reject);
            sock.on('connect', () => sock.write(head(`expect: 100-continue${CRLF}`)));
            sock.on('data', (d) => {
                got += d.toString('latin1');
                if (got.endsWith(refusal)) sock.end();
            });
            sock.on('close', () => resolve(got));
        });
        assert.equal(status(text), 413, text);
        assert.ok(text.endsWith(refusal), text);
    });
});

describe('request targets in absolute form', () => {
    const rpcBody = '{"jsonrpc":"2.0","id":1,"method":"rpc.health"}';
    // [target, method, body, what must answer]
    for (const [target, method, body, expect] of [
        ['http://localhost/rpc', 'POST', rpcBody, (r) => r.body.startsWith('{"jsonrpc":"2.0"')],
        ['HTTPS://localhost:8080/health?x=1', 'GET', '', (r) => r.body === '{"status":"ok"}'],
        ['http://localhost', 'GET', '', (r) => r.body.startsWith('<!')],
        ['http://localhost?x=1', 'GET', '', (r) => r.body.startsWith('<!')],
    ]) {
        test(`${method} ${target}`, async () => {
            const text = await flood(service.socketPath,
                `${method} ${target} HTTP/1.1${CRLF}host: localhost${CRLF}content-type: application/json${CRLF}` +
                `content-length: ${body.length}${CRLF}connection: close${CRLF}${CRLF}${body}`,
                Buffer.alloc(0), 0);
            const split = text.indexOf(CRLF + CRLF);
            const response = { status: status(text), body: text.slice(split + 4) };
            assert.equal(response.status, 200, text.slice(0, 300));
            assert.ok(expect(response), text.slice(0, 300));
        });
    }
});
