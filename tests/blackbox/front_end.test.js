// The web front end from outside: routes, 405 answers, the cross-origin policy,
// the liveness probe and the admin page with its BASE_PATH.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    Service, backendSocketOf, builtPage, makeTempDir, parseResponses, rawExchange, request,
} from '../lib/harness.js';

const varyValue = 'origin, access-control-request-method, access-control-request-headers';
const storedPage = builtPage();

// The stored page with the script element before its "</head>".
function pageWith(written) {
    const text = storedPage.toString('latin1');
    const at = text.indexOf('</head>');
    return text.slice(0, at) + `<script>window.BASE_PATH="${written}";</script>` + text.slice(at);
}

// A backend socket that accepts and holds every connection without answering,
// so that a request which reached the proxy would never be answered.
function holdingBackend(socketPath) {
    const backend = { connections: 0, sockets: [] };
    backend.server = net.createServer((socket) => {
        backend.connections += 1;
        backend.sockets.push(socket);
    });
    backend.listening = new Promise((resolve) => backend.server.listen(socketPath, resolve));
    backend.close = () => {
        for (const socket of backend.sockets) socket.destroy();
        return new Promise((resolve) => backend.server.close(resolve));
    };
    return backend;
}

function assertCorsOnAnswer(response) {
    assert.deepEqual(response.headerAll('access-control-allow-origin'), ['*']);
    assert.deepEqual(response.headerAll('vary'), [varyValue]);
    assert.equal(response.header('access-control-allow-methods'), undefined);
    assert.equal(response.header('access-control-allow-headers'), undefined);
    assert.equal(response.header('access-control-allow-credentials'), undefined);
}

// Names of the headers the handlers and the CORS policy set, in order: all but
// the framing the HTTP layer adds.
const framing = new Set(['content-length', 'date', 'connection', 'transfer-encoding']);
function ownHeaderNames(response) {
    return response.headers.map(([n]) => n).filter((n) => !framing.has(n));
}

// A HEAD request whose raw answer must end right after the head.
async function head(socketPath, target, headers = {}) {
    let text = `HEAD ${target} HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n`;
    for (const [n, v] of Object.entries(headers)) text += `${n}: ${v}\r\n`;
    const { text: answer } = await rawExchange(socketPath, text + '\r\n', { idleMs: 5000 });
    assert.ok(answer.endsWith('\r\n\r\n'), `bytes after the head: ${JSON.stringify(answer)}`);
    const responses = parseResponses(answer);
    assert.equal(responses.length, 1);
    return responses[0];
}

let service;
let backend;
let socket;

before(async () => {
    const home = makeTempDir();
    fs.mkdirSync(path.dirname(backendSocketOf(home)), { recursive: true });
    backend = holdingBackend(backendSocketOf(home));
    await backend.listening;
    service = await Service.start({ home });
    socket = service.socketPath;
});

after(async () => {
    await service?.stop();
    await backend?.close();
});

describe('health', () => {
    test('GET answers the fixed probe', async () => {
        const response = await request(socket, { path: '/health' });
        assert.equal(response.status, 200);
        assert.equal(response.body, '{"status":"ok"}');
        assert.equal(response.header('content-type'), 'application/json');
        assert.equal(response.header('content-length'), '15');
        assertCorsOnAnswer(response);
        assert.deepEqual(ownHeaderNames(response).sort(),
            ['access-control-allow-origin', 'content-type', 'vary']);
    });

    test('HEAD answers the same head without a body', async () => {
        const response = await head(socket, '/health');
        assert.equal(response.status, 200);
        assert.equal(response.header('content-type'), 'application/json');
        assertCorsOnAnswer(response);
    });

    test('a query string does not matter', async () => {
        const response = await request(socket, { path: '/health?from=probe' });
        assert.equal(response.status, 200);
        assert.equal(response.body, '{"status":"ok"}');
    });
});

describe('method not allowed', () => {
    const cases = [
        ['POST', '/health', 'GET,HEAD'],
        ['DELETE', '/health', 'GET,HEAD'],
        ['BREW', '/health', 'GET,HEAD'],
        ['GET', '/rpc', 'POST'],
        ['HEAD', '/rpc', 'POST'],
        ['PUT', '/rpc', 'POST'],
        ['POST', '/openrpc.json', 'GET,HEAD'],
        ['POST', '/ready', 'GET,HEAD'],
        ['PUT', '/ready', 'GET,HEAD'],
        ['DELETE', '/ready', 'GET,HEAD'],
    ];
    for (const [method, target, allow] of cases) {
        test(`${method} ${target}`, async () => {
            const response = method === 'HEAD'
                ? await head(socket, target)
                : await request(socket, { method, path: target, body: method === 'GET' ? undefined : '{}' });
            assert.equal(response.status, 405);
            assert.equal(response.body, '');
            assert.equal(response.header('allow'), allow);
            assertCorsOnAnswer(response);
            assert.equal(response.header('content-type'), undefined);
        });
    }
});

describe('cross-origin preflight', () => {
    const corsRequest = {
        origin: 'https://example.org',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'content-type',
    };
    for (const target of ['/rpc', '/', '/health', '/ready', '/openrpc.json', '/nowhere', '/rpc/']) {
        for (const withHeaders of [false, true]) {
            test(`OPTIONS ${target} ${withHeaders ? 'with' : 'without'} CORS request headers`, async () => {
                const response = await request(socket, {
                    method: 'OPTIONS',
                    path: target,
                    headers: withHeaders ? corsRequest : {},
                    body: target === '/rpc' ? '{"jsonrpc":"2.0","method":"server.ping","id":1}' : undefined,
                });
                assert.equal(response.status, 200);
                assert.equal(response.body, '');
                assert.equal(response.header('content-length'), '0');
                assert.deepEqual(ownHeaderNames(response).sort(), [
                    'access-control-allow-headers', 'access-control-allow-methods',
                    'access-control-allow-origin', 'vary',
                ]);
                assert.equal(response.header('access-control-allow-origin'), '*');
                assert.equal(response.header('access-control-allow-methods'), 'GET,POST,OPTIONS');
                assert.equal(response.header('access-control-allow-headers'), 'content-type,accept');
                assert.equal(response.header('vary'), varyValue);
            });
        }
    }

    test('the proxy never reached the backend', () => {
        // Runs after the preflights and the 405s on "/rpc" and "/ready" above.
        assert.equal(backend.connections, 0);
    });
});

describe('admin page', () => {
    test('GET / writes an empty BASE_PATH before </head>', async () => {
        const response = await request(socket, { path: '/' });
        assert.equal(response.status, 200);
        assert.equal(response.header('content-type'), 'text/html');
        assert.equal(response.header('cache-control'), 'no-cache');
        assert.deepEqual(ownHeaderNames(response).slice(0, 2), ['content-type', 'cache-control']);
        assertCorsOnAnswer(response);
        assert.equal(response.body.length, storedPage.length + 37);
        assert.equal(response.body, pageWith(''));
        assert.ok(response.body.includes('<script>window.BASE_PATH="";</script></head>'));
    });

    const prefixes = [
        ['/indexer/', '/indexer'],
        ['/indexer', '/indexer'],
        ['///', ''],
        ['/a//b//', '/a//b'],
        ['ui', 'ui'],
        ['/a "b"<c>', '/a\\u0020\\u0022b\\u0022\\u003cc\\u003e'],
        ['/x\ty', '/x\\u0009y'],
        ['/a:b', '/a\\u003ab'],
        // Would send the page's calls to another host: taken as no prefix at all.
        ['//evil.example/', ''],
        ['/\\evil.example', ''],
        ['\\\\evil.example', ''],
        ['/\t/evil.example', ''],
        ['\\', ''],
        ['http://evil.example', ''],
        ['javascript:alert(1)//', ''],
    ];
    for (const [prefix, written] of prefixes) {
        test(`x-forwarded-prefix ${JSON.stringify(prefix)} is written as ${JSON.stringify(written)}`, async () => {
            const response = await request(socket, { path: '/', headers: { 'x-forwarded-prefix': prefix } });
            assert.equal(response.status, 200);
            assert.equal(response.body.length, storedPage.length + 37 + written.length);
            assert.equal(response.body, pageWith(written));
        });
    }

    test('a prefix with a byte outside printable ASCII gives an empty BASE_PATH', async () => {
        const head = 'GET / HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n';
        const prefix = Buffer.from('x-forwarded-prefix: /caf\xc3\xa9/\r\n\r\n', 'latin1');
        const { text } = await rawExchange(socket, Buffer.concat([Buffer.from(head), prefix]), { idleMs: 5000 });
        const [response] = parseResponses(text);
        assert.equal(response.status, 200);
        assert.equal(response.body, pageWith(''));
    });

    test('only the first x-forwarded-prefix counts', async () => {
        const text = 'GET / HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n'
            + 'x-forwarded-prefix: /first/\r\nx-forwarded-prefix: /second/\r\n\r\n';
        const { text: answer } = await rawExchange(socket, text, { idleMs: 5000 });
        const [response] = parseResponses(answer);
        assert.equal(response.body, pageWith('/first'));
    });

    const pageCases = [
        ['GET', '/index.html'],
        ['GET', '//index.html'],
        ['GET', '///'],
        ['GET', '/?x=1'],
        ['GET', '/index.html?v=2'],
        ['POST', '/'],
        ['PUT', '/index.html'],
        ['DELETE', '/'],
        ['BREW', '/'],
    ];
    for (const [method, target] of pageCases) {
        test(`${method} ${target} answers the page`, async () => {
            const response = await request(socket, {
                method, path: target, body: method === 'GET' ? undefined : 'ignored',
            });
            assert.equal(response.status, 200);
            assert.equal(response.header('content-type'), 'text/html');
            assert.equal(response.body, pageWith(''));
        });
    }

    test('HEAD / answers the page head without a body', async () => {
        const response = await head(socket, '/');
        assert.equal(response.status, 200);
        assert.equal(response.header('content-type'), 'text/html');
        assert.equal(response.header('cache-control'), 'no-cache');
        assertCorsOnAnswer(response);
    });
});

describe('not found', () => {
    const cases = [
        ['GET', '/health/'],
        ['GET', '/rpc/'],
        ['POST', '/rpc/'],
        ['GET', '/openrpc.json/'],
        ['GET', '/ready/'],
        ['GET', '/Ready'],
        ['GET', '/Health'],
        ['GET', '/%68ealth'],
        ['GET', '/index.html/'],
        ['GET', '/INDEX.HTML'],
        ['GET', '/favicon.ico'],
        ['GET', '/app.js'],
        ['DELETE', '/anything'],
        ['PATCH', '/a/b'],
    ];
    for (const [method, target] of cases) {
        test(`${method} ${target}`, async () => {
            const response = await request(socket, { method, path: target });
            assert.equal(response.status, 404);
            assert.equal(response.body, 'Not found');
            assert.equal(response.header('content-type'), undefined);
            assertCorsOnAnswer(response);
        });
    }
});
