// Request framing that a front-end proxy and this service could read differently. Every case is
// sent once in one write and once a byte per write, followed on the same connection by a last
// request that closes the connection, so that every exchange ends without a timer. The answers
// must be exactly the expected ones: a request hidden in a body or behind a refused head
// ("/smuggled") must never be answered.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { Service } from '../lib/harness.js';

const CRLF = '\r\n';
const smuggled = `GET /smuggled HTTP/1.1${CRLF}host: x${CRLF}${CRLF}`;
// Answered with "health" when the connection is still in step after the case.
const last = `GET /health HTTP/1.1${CRLF}host: x${CRLF}connection: close${CRLF}${CRLF}`;
const rpc = (fields, body = '') => `POST /rpc HTTP/1.1${CRLF}host: x${CRLF}${fields}${CRLF}${body}`;
const health = `GET /health HTTP/1.1${CRLF}host: x${CRLF}${CRLF}`;
const chunked = `transfer-encoding: chunked${CRLF}`;

// What each answer is, in one word.
function label(response) {
    if (response.status === 100) return '100';
    if (response.status === 404 && response.body === 'Not found') return 'smuggled';
    if (response.status === 200 && response.body === '{"status":"ok"}') return 'health';
    if (response.status === 200 && response.body.startsWith('{"jsonrpc":"2.0"')) return 'rpc';
    if (response.status === 200 && response.body.startsWith('<!')) return 'page';
    return String(response.status);
}

// [name, bytes, answers]. The connection must be closed after the answers in every case; for
// those that end in "health" the server closes because the last request asks it to.
const cases = [
    // Content-Length and Transfer-Encoding together, both orders, and with a coding that Beast
    // alone would not count as chunked.
    ['content-length then transfer-encoding', rpc(`content-length: 6${CRLF}${chunked}`, `0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['transfer-encoding then content-length', rpc(`${chunked}content-length: 6${CRLF}`, `0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['unknown coding then content-length', rpc(`transfer-encoding: gzip${CRLF}content-length: 3${CRLF}`, `abc${smuggled}`), ['400']],
    ['content-length then unknown coding', rpc(`content-length: 3${CRLF}transfer-encoding: gzip${CRLF}`, `abc${smuggled}`), ['400']],

    // Content-Length values.
    ['differing duplicate content-length', rpc(`content-length: 3${CRLF}content-length: 4${CRLF}`, `abc${smuggled}`), ['400']],
    ['differing content-length list', rpc(`content-length: 3, 4${CRLF}`, `abc${smuggled}`), ['400']],
    ['identical duplicate content-length', rpc(`content-length: 5${CRLF}content-length: 5${CRLF}`, 'hello') + health, ['rpc', 'health', 'health']],
    ...['abc', '-1', '+5', '0x5', '5 5', '', '1.0', '5;', '18446744073709551616', '99999999999999999999999'].map(
        (value) => [`malformed content-length ${JSON.stringify(value)}`, rpc(`content-length: ${value}${CRLF}`, `hello${smuggled}`), ['400']]),

    // Transfer codings: only one "chunked", in any letter case, is accepted.
    ['coding in another letter case', rpc(`transfer-encoding: ChUnKeD${CRLF}`, `5${CRLF}hello${CRLF}0${CRLF}${CRLF}`) + health, ['rpc', 'health', 'health']],
    ...['gzip', 'chunked, gzip', 'gzip, chunked', 'identity', 'chunked, chunked', 'chunked,', ', chunked', 'xchunked', 'chunked;q=1', ''].map(
        (value) => [`transfer-encoding ${JSON.stringify(value)}`, rpc(`transfer-encoding: ${value}${CRLF}`, `0${CRLF}${CRLF}${smuggled}`), ['400']]),
    ['transfer-encoding given twice', rpc(`${chunked}${chunked}`, `0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['unknown coding on a route without a body', `GET /health HTTP/1.1${CRLF}transfer-encoding: gzip${CRLF}${CRLF}${smuggled}`, ['400']],

    // Chunk sizes and chunk lines.
    ...['zz', '-5', ' 5', '0x5', 'fffffffffffffffff1', ''].map(
        (size) => [`chunk size ${JSON.stringify(size)}`, rpc(chunked, `${size}${CRLF}hello${CRLF}0${CRLF}${CRLF}${smuggled}`), ['400']]),
    ['chunk longer than its size', rpc(chunked, `3${CRLF}hello${CRLF}0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['chunk without its line end', rpc(chunked, `5${CRLF}hello0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['chunk size line ended by a bare LF', rpc(chunked, `5\nhello${CRLF}0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['chunk data ended by a bare LF', rpc(chunked, `5${CRLF}hello\n0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['bad chunk extension', rpc(chunked, `5;${CRLF}hello${CRLF}0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['chunk extension accepted', rpc(chunked, `5;a=b${CRLF}hello${CRLF}0${CRLF}${CRLF}`) + health, ['rpc', 'health', 'health']],
    ['trailer field accepted', rpc(chunked, `5${CRLF}hello${CRLF}0${CRLF}x-t: 1${CRLF}${CRLF}`) + health, ['rpc', 'health', 'health']],
    ['content-length as a trailer', rpc(chunked, `5${CRLF}hello${CRLF}0${CRLF}content-length: 30${CRLF}${CRLF}${smuggled}`), ['400']],
    ['malformed trailer', rpc(chunked, `5${CRLF}hello${CRLF}0${CRLF}bad trailer${CRLF}${CRLF}${smuggled}`), ['400']],
    ['bad chunk on a route that drops its body', `POST /health HTTP/1.1${CRLF}host: x${CRLF}${chunked}${CRLF}zz${CRLF}${smuggled}`, ['400']],
    ['chunked body with a request inside, dropped', `POST / HTTP/1.1${CRLF}host: x${CRLF}${chunked}${CRLF}${smuggled.length.toString(16)}${CRLF}${smuggled}${CRLF}0${CRLF}${CRLF}`, ['page', 'health']],
    ['content-length body with a request inside, dropped', `GET /health HTTP/1.1${CRLF}content-length: ${smuggled.length}${CRLF}${CRLF}${smuggled}`, ['health', 'health']],
    ['chunked HTTP/1.0 request closes after its answer', `POST /rpc HTTP/1.0${CRLF}connection: keep-alive${CRLF}${chunked}${CRLF}5${CRLF}hello${CRLF}0${CRLF}${CRLF}${smuggled}`, ['rpc']],

    // Line ends and field syntax.
    ['bare LF line ends', `GET /health HTTP/1.1\nhost: x\n\n${smuggled}`, ['400']],
    ['bare LF after the request line', `GET /health HTTP/1.1\nhost: x${CRLF}${CRLF}${smuggled}`, ['400']],
    ['bare LF inside the head', `GET /health HTTP/1.1${CRLF}host: x\nx-a: 1${CRLF}${CRLF}${smuggled}`, ['400']],
    ['bare CR inside the head', `GET /health HTTP/1.1${CRLF}host: x\rx-a: 1${CRLF}${CRLF}${smuggled}`, ['400']],
    ['bare CR in the request line', `GET /health\r HTTP/1.1${CRLF}host: x${CRLF}${CRLF}${smuggled}`, ['400']],
    ['space before a colon', `GET /health HTTP/1.1${CRLF}host : x${CRLF}${CRLF}${smuggled}`, ['400']],
    ['tab before a colon', `GET /health HTTP/1.1${CRLF}host\t: x${CRLF}${CRLF}${smuggled}`, ['400']],
    ['space before the colon of transfer-encoding', rpc(`transfer-encoding : chunked${CRLF}content-length: 3${CRLF}`, `abc${smuggled}`), ['400']],
    ['obs-fold', `GET /health HTTP/1.1${CRLF}host: x${CRLF}x-a: 1${CRLF} 2${CRLF}${CRLF}${smuggled}`, ['400']],
    ['obs-fold with a tab', `GET /health HTTP/1.1${CRLF}host: x${CRLF}x-a: 1${CRLF}\t2${CRLF}${CRLF}${smuggled}`, ['400']],
    ['obs-fold of transfer-encoding', rpc(`transfer-encoding: gzip${CRLF} chunked${CRLF}`, `0${CRLF}${CRLF}${smuggled}`), ['400']],
    ['field line starting with white space', `GET /health HTTP/1.1${CRLF} host: x${CRLF}${CRLF}${smuggled}`, ['400']],
    ['NUL in a field value', `GET /health HTTP/1.1${CRLF}host: x\0y${CRLF}${CRLF}${smuggled}`, ['400']],
    ['separator in a field name', `GET /health HTTP/1.1${CRLF}x(a): 1${CRLF}${CRLF}${smuggled}`, ['400']],
    ['empty field name', `GET /health HTTP/1.1${CRLF}: 1${CRLF}${CRLF}${smuggled}`, ['400']],
    ...['HTTP/1.2', 'HTTP/2.0', 'HTTP/0.9', 'HTTP/1', 'http/1.1'].map(
        (version) => [`version ${version}`, `GET /health ${version}${CRLF}host: x${CRLF}${CRLF}${smuggled}`, ['400']]),

    // The number of fields: at most 1,000, however small each is (a field costs the service more
    // than the 4 bytes of "a:" and its line end).
    ['1,000 fields', `GET /health HTTP/1.1${CRLF}host: x${CRLF}${`a:${CRLF}`.repeat(999)}${CRLF}`, ['health', 'health']],
    ['1,001 fields', `GET /health HTTP/1.1${CRLF}host: x${CRLF}${`a:${CRLF}`.repeat(1000)}${CRLF}${smuggled}`, ['431']],

    // Pipelining.
    ['an invalid request after a valid one', `${health}BLAH${CRLF}${CRLF}${smuggled}`, ['health', '400']],
    ['a body-less POST, then pipelined requests', `POST /rpc HTTP/1.1${CRLF}host: x${CRLF}${CRLF}${health}POST / HTTP/1.1${CRLF}host: x${CRLF}${CRLF}${health}`, ['rpc', 'health', 'page', 'health', 'health']],

    // Expect: 100-continue.
    ['100-continue with a body over the limit', rpc(`expect: 100-continue${CRLF}content-length: 2097153${CRLF}`, smuggled), ['413']],
    ['100-continue with a body within the limit', rpc(`expect: 100-continue${CRLF}content-length: 5${CRLF}`, 'hello') + health, ['100', 'rpc', 'health', 'health']],
];

// The responses in `text` (content-length framing) and the bytes after the last whole one.
function parse(text) {
    const responses = [];
    let rest = text;
    for (;;) {
        const headEnd = rest.indexOf('\r\n\r\n');
        if (headEnd < 0) break;
        const [statusLine, ...lines] = rest.slice(0, headEnd).split('\r\n');
        const headers = lines.map((line) => {
            const i = line.indexOf(':');
            return [line.slice(0, i).toLowerCase(), line.slice(i + 1).trim()];
        });
        const header = (name) => headers.find(([n]) => n === name)?.[1];
        const length = Number(header('content-length') ?? 0);
        if (rest.length < headEnd + 4 + length) break;
        const body = rest.slice(headEnd + 4, headEnd + 4 + length);
        responses.push({ status: Number(statusLine.split(' ')[1]), header, body });
        rest = rest.slice(headEnd + 4 + length);
    }
    return { responses, rest };
}

// Sends `bytes` (in one write, or a byte per write), reads until the server closes.
function exchange(socketPath, bytes, { byteByByte }) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath);
        const chunks = [];
        let failed = false;
        sock.on('connect', async () => {
            if (!byteByByte) {
                sock.write(bytes);
                return;
            }
            for (let i = 0; i < bytes.length && !failed && !sock.destroyed; ++i) {
                await new Promise((done) => sock.write(bytes.subarray(i, i + 1), done));
            }
        });
        sock.on('data', (d) => chunks.push(d));
        // The server may close while bytes are still being written: what it answered counts.
        sock.on('error', (e) => {
            failed = true;
            if (e.code !== 'EPIPE' && e.code !== 'ECONNRESET') reject(e);
        });
        sock.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
    });
}

let service;
before(async () => {
    service = await Service.start();
});
after(async () => {
    const { code } = await service.stop();
    assert.equal(code, 0);
    assert.equal(service.stderr, '');
});

for (const byteByByte of [false, true]) {
    describe(byteByByte ? 'framing, a byte per write' : 'framing, in one write', () => {
        for (const [name, text, answers] of cases) {
            test(name, async () => {
                const bytes = Buffer.concat([Buffer.from(text, 'latin1'), Buffer.from(last, 'latin1')]);
                const received = await exchange(service.socketPath, bytes, { byteByByte });
                const { responses, rest } = parse(received);
                assert.deepEqual(responses.map(label), answers, received);
                assert.equal(rest, '', 'nothing beyond the answers');
                for (const r of responses.filter((r) => r.status === 400 && r.body === '')) {
                    assert.equal(r.header('connection'), 'close');
                }
            });
        }
    });
}

describe('oversized fields', () => {
    // Any field that fits in the head is held, however long; only the head's size is limited.
    const prefix = `/${'p'.repeat(299999)}`;
    for (const [name, head, answer] of [
        ['value of 65,534 bytes', `x-big: ${'a'.repeat(65534)}`, 'health'],
        ['name of 65,534 bytes', `x-${'a'.repeat(65532)}: 1`, 'health'],
        ['value of 300,000 bytes', `x-big: ${'a'.repeat(300000)}`, 'health'],
        ['head of 417,792 bytes', `x-big: ${'a'.repeat(417792 - 'GET /health HTTP/1.1\r\nx-big: \r\n\r\n'.length)}`, 'health'],
        ['head of 417,793 bytes', `x-big: ${'a'.repeat(417793 - 'GET /health HTTP/1.1\r\nx-big: \r\n\r\n'.length)}`, '431'],
    ]) {
        test(name, async () => {
            const bytes = Buffer.from(`GET /health HTTP/1.1${CRLF}${head}${CRLF}${CRLF}${answer === '431' ? smuggled : last}`, 'latin1');
            const { responses } = parse(await exchange(service.socketPath, bytes, {}));
            assert.deepEqual(responses.map(label), answer === '431' ? ['431'] : ['health', 'health']);
        });
    }

    test('an x-forwarded-prefix of 300,000 bytes is the page\'s base path', async () => {
        const bytes = Buffer.from(`GET / HTTP/1.1${CRLF}x-forwarded-prefix: ${prefix}${CRLF}connection: close${CRLF}${CRLF}`, 'latin1');
        const { responses } = parse(await exchange(service.socketPath, bytes, {}));
        assert.deepEqual(responses.map(label), ['page']);
        assert.ok(responses[0].body.includes(JSON.stringify(prefix).slice(1, -1)), 'the prefix is in the page');
    });

    test('the service still serves', async () => {
        const { responses } = parse(await exchange(service.socketPath, Buffer.from(last), {}));
        assert.deepEqual(responses.map(label), ['health']);
    });
});
