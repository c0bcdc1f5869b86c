// POST /rpc from outside: the exact replies a client sees, the body limit, and
// exactly what the backend receives for each request.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Service, backendSocketOf, makeTempDir, request } from '../lib/harness.js';
import { FakeBackend } from './fake_backend.js';

const bodyLimit = 2_097_152;
const parseErrorReply = '{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}';
const unavailable = (id) => `{"jsonrpc":"2.0","id":${id},"error":{"code":-32000,"message":"Backend unavailable"}}`;
const connectionErrorLine = /^OpenRPC transport: connection error: [^\n]+\n$/;

// What the transport writes for an envelope: these exact bytes and nothing else.
function backendRequest(envelope) {
    return 'POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nHost: localhost\r\n' +
        `Content-Length: ${Buffer.byteLength(envelope)}\r\n\r\n${envelope}`;
}

let service;
let backend;
let socket;

function rpc(body, headers = {}) {
    return request(socket, { method: 'POST', path: '/rpc', headers: { 'content-type': 'application/json', ...headers }, body });
}

// The reply body as text (the harness hands bytes over as latin1).
const textOf = (response) => Buffer.from(response.body, 'latin1').toString('utf8');

function assertJsonReply(response, body) {
    assert.equal(response.status, 200);
    assert.equal(response.header('content-type'), 'application/json');
    assert.equal(textOf(response), body);
}

function assertTextRefusal(response, status, body) {
    assert.equal(response.status, status);
    assert.equal(response.header('content-type'), 'text/plain; charset=utf-8');
    assert.equal(textOf(response), body);
}

before(async () => {
    const home = makeTempDir();
    backend = await FakeBackend.start(backendSocketOf(home));
    service = await Service.start({ home });
    socket = service.socketPath;
});

after(async () => {
    await service?.stop();
    await backend?.stop();
});

beforeEach(() => {
    backend.reset();
    backend.respond = undefined;
});

describe('bodies that are not JSON', () => {
    const cases = [
        ['a bare word', 'hello'],
        ['an empty body', ''],
        ['trailing characters', '{"method":"m"} x'],
        ['nesting 128 levels deep', '['.repeat(128) + ']'.repeat(128)],
        ['a number too large for a double', '{"method":"m","params":[1e2147483648],"id":1}'],
    ];
    for (const [label, body] of cases) {
        test(label, async () => {
            const response = await rpc(body);
            assertJsonReply(response, parseErrorReply);
            assert.equal(Buffer.byteLength(parseErrorReply), 75);
            assert.equal(backend.connections.length, 0, 'the backend is not contacted');
        });
    }
});

describe('what the backend receives', () => {
    const cases = [
        ['the canonical ping', '{"jsonrpc":"2.0","method":"server.ping","id":"a"}',
            '{"jsonrpc":"2.0","method":"server.ping","params":{},"id":1}', '"a"'],
        ['other members ignored', '{"jsonrpc":"1.0","method":"db.list","id":7,"extra":[1]}',
            '{"jsonrpc":"2.0","method":"db.list","params":{},"id":1}', '7'],
        ['no id', '{"method":"server.stats"}', '{"jsonrpc":"2.0","method":"server.stats","params":{},"id":1}', 'null'],
        ['object id, members sorted', '{"method":"m","id":{"b":1,"a":2}}',
            '{"jsonrpc":"2.0","method":"m","params":{},"id":1}', '{"a":2,"b":1}'],
        ['null params', '{"method":"m","params":null,"id":1}', '{"jsonrpc":"2.0","method":"m","params":null,"id":1}', '1'],
        ['params re-encoded', '{"method":"m","params":{"z":[1, 2.50],"a":"\\u00e9"},"id":2}',
            '{"jsonrpc":"2.0","method":"m","params":{"a":"é","z":[1,2.5]},"id":1}', '2'],
        ['method not a string', '{"method":42,"id":3}', '{"jsonrpc":"2.0","method":"","params":{},"id":1}', '3'],
        ['a batch is one request', '[{"method":"m","id":1}]', '{"jsonrpc":"2.0","method":"","params":{},"id":1}', 'null'],
        ['method needing escapes', '{"method":"a\\"b\\\\c","id":4}',
            '{"jsonrpc":"2.0","method":"a\\"b\\\\c","params":{},"id":1}', '4'],
        ['exponents of any length', '{"method":"m","params":[0e2147483648,-0e2147483648,1e-2147483648,0E+99999999999999999999],"id":5}',
            '{"jsonrpc":"2.0","method":"m","params":[0.0,-0.0,0.0,0.0],"id":1}', '5'],
    ];
    for (const [label, body, envelope, id] of cases) {
        test(label, async () => {
            backend.respond = () => ({ envelope: '{"jsonrpc":"2.0","result":{"y":1,"x":[]},"id":1}' });
            const response = await rpc(body);
            assertJsonReply(response, `{"jsonrpc":"2.0","id":${id},"result":{"x":[],"y":1}}`);
            await backend.waitFor((b) => b.connections.length === 2 && b.connections.every((c) => c.closed));
            const [probe, exchange] = backend.connections;
            assert.equal(probe.bytes.length, 0, 'the probe carries no byte');
            assert.equal(exchange.bytes.toString('utf8'), backendRequest(envelope));
        });
    }
});

describe('replies built from the backend outcome', () => {
    const cases = [
        ['result', { result: { status: 'ok', version: '0.1.3' } },
            '{"jsonrpc":"2.0","id":5,"result":{"status":"ok","version":"0.1.3"}}'],
        ['error without data', { envelope: '{"jsonrpc":"2.0","error":{"message":"nope","code":-32601},"id":1}' },
            '{"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"nope"}}'],
        ['error message needing escapes', { error: { code: 1, message: 'a"b\\c\nd' } },
            '{"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"a\\"b\\\\c\\nd"}}'],
        ['error with data', { error: { code: -2, message: 'm', data: { x: 1 } } },
            '{"jsonrpc":"2.0","id":5,"error":{"code":-2,"message":"m","data":{"x":1}}}'],
        ['error with null data', { error: { code: -2, message: 'm', data: null } },
            '{"jsonrpc":"2.0","id":5,"error":{"code":-2,"message":"m"}}'],
        ['error reply with null id', { envelope: '{"jsonrpc":"2.0","error":{"code":-32700,"message":"m"},"id":null}' },
            unavailable(5)],
        ['error reply with string id', { envelope: '{"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":"1"}' },
            unavailable(5)],
        ['result with exponents of any length', { envelope: '{"jsonrpc":"2.0","result":[0e2147483648,1e-99999999999999999999],"id":1}' },
            '{"jsonrpc":"2.0","id":5,"result":[0.0,0.0]}'],
        ['error data with an exponent of any length', { envelope: '{"jsonrpc":"2.0","error":{"code":1,"message":"m","data":-0e2147483648},"id":1}' },
            '{"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"m","data":-0.0}}'],
        ['null result', { envelope: '{"jsonrpc":"2.0","result":null,"id":1}' }, unavailable(5)],
        ['HTTP 500', { status: 500, body: 'oops' }, unavailable(5)],
        ['HTTP 204', { status: 204, body: '' }, unavailable(5)],
        ['reply not UTF-8', { raw: Buffer.from('HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\n"\xff"', 'latin1') },
            unavailable(5)],
    ];
    for (const [label, reply, body] of cases) {
        test(label, async () => {
            backend.respond = () => reply;
            const stderrBefore = service.stderr.length;
            assertJsonReply(await rpc('{"method":"m","id":5}'), body);
            assert.equal(service.stderr.slice(stderrBefore), '', 'nothing on stderr');
        });
    }

    const broken = [
        ['closed without an answer', 'close'],
        ['an answer that is not HTTP', { raw: 'SSH-2.0-OpenSSH_9.2\r\n' }],
        ['a body cut short', { raw: 'HTTP/1.1 200 OK\r\ncontent-length: 40\r\n\r\n{"json' }],
    ];
    for (const [label, reply] of broken) {
        test(`${label}: Backend unavailable and one line on stderr`, async () => {
            backend.respond = () => reply;
            const stderrBefore = service.stderr.length;
            assertJsonReply(await rpc('{"method":"m","id":"x"}'), unavailable('"x"'));
            assert.match(service.stderr.slice(stderrBefore), connectionErrorLine);
        });
    }
});

test('no backend listening', async () => {
    const home = makeTempDir();
    const alone = await Service.start({ home });
    try {
        const response = await request(alone.socketPath, { method: 'POST', path: '/rpc', body: '{"method":"db.list","id":7}' });
        assertJsonReply(response, '{"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Backend unavailable"}}');
        assert.equal(alone.stderr, '');
    } finally {
        await alone.stop();
    }
});

describe('request bodies that cannot be taken as text', () => {
    test(`a body of exactly ${bodyLimit} bytes is forwarded`, async () => {
        const head = '{"method":"m","params":"';
        const tail = '","id":1}';
        const body = head + 'x'.repeat(bodyLimit - head.length - tail.length) + tail;
        assert.equal(body.length, bodyLimit);
        backend.respond = (req) => ({ result: req.json.params.length });
        assertJsonReply(await rpc(body), `{"jsonrpc":"2.0","id":1,"result":${bodyLimit - head.length - tail.length}}`);
    });

    test('one byte more is refused with 413', async () => {
        const body = '{"method":"m","params":"' + 'x'.repeat(bodyLimit - 32) + '","id":1}';
        assert.equal(body.length, bodyLimit + 1);
        assertTextRefusal(await rpc(body), 413, 'Failed to buffer the request body: length limit exceeded');
        assert.equal(backend.connections.length, 0);
    });

    test('invalid UTF-8 is refused with 400', async () => {
        const body = Buffer.from('{"method":"\xff"}', 'latin1');
        assertTextRefusal(await rpc(body), 400,
            "Request body didn't contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 11");
        assert.equal(backend.connections.length, 0);
    });
});

test('a large body from curl, which waits for 100 Continue', async () => {
    const dir = makeTempDir();
    const file = path.join(dir, 'body.json');
    const padding = 'y'.repeat(1_500_000);
    fs.writeFileSync(file, `{"method":"db.list","params":{"pad":"${padding}"},"id":"curl"}`);
    backend.respond = (req) => ({ result: { got: req.json.params.pad.length } });
    const { stdout, stderr } = await new Promise((resolve, reject) => {
        execFile('curl', ['-sS', '-v', '--unix-socket', socket, '--expect100-timeout', '600',
            '-H', 'content-type: application/json', '--data-binary', `@${file}`, 'http://localhost/rpc'],
        { maxBuffer: 1 << 24 }, (error, stdout, stderr) => (error ? reject(error) : resolve({ stdout, stderr })));
    });
    assert.match(stderr, /^> Expect: 100-continue\r?$/m);
    assert.match(stderr, /^< HTTP\/1\.1 100 Continue\r?$/m);
    assert.equal(stdout, '{"jsonrpc":"2.0","id":"curl","result":{"got":1500000}}');
});

test('concurrent requests each get their own reply', async () => {
    backend.respond = (req) => ({ result: req.json.method });
    const n = 16;
    const responses = await Promise.all(Array.from({ length: n }, (_, i) => rpc(`{"method":"m${i}","id":${i}}`)));
    responses.forEach((response, i) => assertJsonReply(response, `{"jsonrpc":"2.0","id":${i},"result":"m${i}"}`));
    await backend.waitFor((b) => b.connections.length === 2 * n && b.connections.every((c) => c.closed));
    assert.equal(backend.probes().length, n);
    assert.ok(backend.requests().every((r) => r.json.id === 1), 'the backend always sees id 1');
    assert.deepEqual(backend.methods().sort(), Array.from({ length: n }, (_, i) => `m${i}`).sort());
});

test('a client that goes away closes the backend connection', async () => {
    backend.respond = () => 'hang';
    const client = net.createConnection(socket);
    await new Promise((resolve) => client.on('connect', resolve));
    const body = '{"method":"slow","id":1}';
    client.write(`POST /rpc HTTP/1.1\r\nhost: localhost\r\ncontent-length: ${body.length}\r\n\r\n${body}`);
    await backend.waitFor((b) => b.requests().length === 1);
    client.destroy();
    await backend.waitFor((b) => b.connections.length === 2 && b.connections.every((c) => c.closed));
});

test('nothing is logged but the backend going and coming back, and the audit lines of calls', () => {
    // The methods called above are none of the discovery document's: each call has its line.
    const audit = (line) => line.includes('  INFO zarn_indexer_ui: audit ');
    assert.ok(service.stdout.split('\n').some(audit), service.stdout);
    const lines = service.stdout.trimEnd().split('\n').filter((line) => !audit(line));
    assert.match(lines[0], /zarn_indexer_ui listening on:$/);
    const quoted = `"${backendSocketOf(service.home)}"`;
    assert.ok(lines[2].endsWith(`  INFO zarn_indexer_ui: Backend socket: ${quoted}`), lines[2]);
    // The replies above that the proxy cannot use count as the backend being down: one line
    // when it goes, one when it answers again, by turns.
    lines.slice(3).forEach((line, i) => assert.ok(line.includes(i % 2 === 0
        ? `  WARN zarn_indexer_ui: Backend unavailable at ${quoted}: `
        : `  INFO zarn_indexer_ui: Backend available again at ${quoted}`), service.stdout));
});
