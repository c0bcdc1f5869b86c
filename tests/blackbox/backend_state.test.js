// The backend's state from outside: the readiness probe at /ready, and the one log line the
// service writes when the backend goes away and the one when it is back, however many
// requests meet it.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
    Service, backendSocketOf, makeTempDir, parseResponses, rawExchange, request,
} from '../lib/harness.js';
import { FakeBackend, defaultReplies } from './fake_backend.js';

const readyBody = '{"status":"ready"}';
const unavailableBody = '{"status":"unavailable","reason":"backend unavailable"}';
const unavailableReply = (id) => `{"jsonrpc":"2.0","id":${id},"error":{"code":-32000,"message":"Backend unavailable"}}`;

// The log as [level, message] pairs, timestamps left out.
function logOf(stdout) {
    return stdout.trimEnd().split('\n').map((line) => {
        const m = line.match(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +(\w+) zarn_indexer_ui: (.*)$/);
        assert.ok(m, `not a log line: ${JSON.stringify(line)}`);
        return [m[1], m[2]];
    });
}

const startLines = (service) => [
    ['INFO', 'zarn_indexer_ui listening on:'],
    ['INFO', `  Unix: "${service.socketPath}"`],
    ['INFO', `Backend socket: "${backendSocketOf(service.home)}"`],
];
const stopLines = [['INFO', 'Received SIGTERM, shutting down'], ['INFO', 'Server stopped']];
const downLine = (home) => {
    const backend = backendSocketOf(home);
    return ['WARN', `Backend unavailable at "${backend}": Failed to connect to ${backend}: No such file or directory (os error 2)`];
};
const upLine = (home) => ['INFO', `Backend available again at "${backendSocketOf(home)}"`];

// The whole log, once the service has stopped and every line is in.
async function stoppedLog(service) {
    const { code } = await service.stop();
    assert.equal(code, 0);
    return logOf(service.stdout);
}

// `count` requests, `width` of them in flight at a time: every fourth one to /ready, the rest to
// /rpc. Resolves to the responses in order.
async function burst(socket, { count = 200, width = 32 } = {}) {
    const responses = [];
    let next = 0;
    const lane = async () => {
        while (next < count) {
            const i = next++;
            responses[i] = i % 4 === 0
                ? await request(socket, { path: '/ready' })
                : await request(socket, {
                    method: 'POST',
                    path: '/rpc',
                    headers: { 'content-type': 'application/json' },
                    body: JSON.stringify({ jsonrpc: '2.0', method: 'server.ping', id: i }),
                });
        }
    };
    await Promise.all(Array.from({ length: width }, lane));
    return responses;
}

function assertAllAnswered(responses, up) {
    responses.forEach((response, i) => {
        if (i % 4 === 0) {
            assert.equal(response.status, up ? 200 : 503, `request ${i}`);
            assert.equal(response.body, up ? readyBody : unavailableBody, `request ${i}`);
        } else {
            assert.equal(response.status, 200, `request ${i}`);
            assert.equal(JSON.parse(response.body).error?.code, up ? undefined : -32000, `request ${i}`);
        }
    });
}

// Runs `fn` with a fake backend (the default replies, `replies` over them) and a service.
async function withBackendAndService(fn, { replies = {} } = {}) {
    const home = makeTempDir();
    const backend = await FakeBackend.start(backendSocketOf(home), { replies: { ...defaultReplies(), ...replies } });
    const service = await Service.start({ home });
    try {
        await fn({ home, backend, service });
    } finally {
        await service.stop();
        await backend.stop();
    }
}

describe('readiness route', () => {
    test('200 when the backend answers rpc.health, asked the way /rpc asks', async () => {
        await withBackendAndService(async ({ backend, service }) => {
            const response = await request(service.socketPath, { path: '/ready' });
            assert.equal(response.status, 200);
            assert.equal(response.body, readyBody);
            assert.equal(response.header('content-type'), 'application/json');
            assert.equal(response.header('cache-control'), 'no-store');
            assert.deepEqual(response.headerAll('access-control-allow-origin'), ['*']);
            // A probe, then one request.
            assert.equal(backend.probes().length, 1);
            assert.deepEqual(backend.received, [{ jsonrpc: '2.0', method: 'rpc.health', params: {}, id: 1 }]);
            assert.equal(backend.requests()[0].target, '/rpc');
        });
    });

    test('HEAD answers the same head without a body', async () => {
        await withBackendAndService(async ({ service }) => {
            const { text } = await rawExchange(service.socketPath,
                'HEAD /ready HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n\r\n', { idleMs: 5000 });
            assert.ok(text.endsWith('\r\n\r\n'), `bytes after the head: ${JSON.stringify(text)}`);
            const [response] = parseResponses(text);
            assert.equal(response.status, 200);
            assert.equal(response.header('content-length'), String(readyBody.length));
            assert.equal(response.header('cache-control'), 'no-store');
        });
    });

    test('503 with the backend\'s own error when it answers rpc.health with one', async () => {
        const replies = { 'rpc.health': { error: { code: -32001, message: 'index "a" locked', data: { secs: 3 } } } };
        await withBackendAndService(async ({ service }) => {
            const response = await request(service.socketPath, { path: '/ready' });
            assert.equal(response.status, 503);
            assert.equal(response.header('content-type'), 'application/json');
            assert.equal(response.header('cache-control'), 'no-store');
            assert.deepEqual(JSON.parse(response.body), {
                status: 'unavailable',
                reason: 'backend answered rpc.health with an error',
                error: { code: -32001, message: 'index "a" locked' },
            });
        }, { replies });
    });

    test('503 naming no path nor system error when the backend is not there', async () => {
        const service = await Service.start();
        const response = await request(service.socketPath, { path: '/ready' });
        assert.equal(response.status, 503);
        assert.equal(response.body, unavailableBody);
        assert.equal(response.header('cache-control'), 'no-store');
        assert.deepEqual(response.headerAll('access-control-allow-origin'), ['*']);
        // Started with the backend down: the first call tells it.
        assert.deepEqual(await stoppedLog(service), [...startLines(service), downLine(service.home), ...stopLines]);
    });
});

describe('backend up and down in the log', () => {
    test('one line when it goes and one when it is back, under concurrent requests', async () => {
        const home = makeTempDir();
        let backend = await FakeBackend.start(backendSocketOf(home));
        const service = await Service.start({ home });
        try {
            assertAllAnswered(await burst(service.socketPath), true);
            await backend.stop();
            assertAllAnswered(await burst(service.socketPath), false);
            backend = await FakeBackend.start(backendSocketOf(home));
            assertAllAnswered(await burst(service.socketPath), true);
            await backend.stop();
            backend = undefined;
            // A backend that stays down writes nothing more.
            assertAllAnswered(await burst(service.socketPath), false);
            assertAllAnswered(await burst(service.socketPath), false);

            assert.deepEqual(await stoppedLog(service), [
                ...startLines(service),
                downLine(home),
                upLine(home),
                downLine(home),
                ...stopLines,
            ]);
        } finally {
            await service.stop();
            await backend?.stop();
        }
    });

    test('a backend that stays up writes nothing, errors of its own included', async () => {
        const replies = { 'server.ping': { error: { code: -32002, message: 'busy' } } };
        await withBackendAndService(async ({ service }) => {
            const responses = await burst(service.socketPath);
            responses.forEach((response, i) => {
                assert.equal(response.status, 200, `request ${i}`);
                if (i % 4 === 0) assert.equal(response.body, readyBody, `request ${i}`);
                else assert.equal(JSON.parse(response.body).error.code, -32002, `request ${i}`);
            });
            assert.deepEqual(await stoppedLog(service), [...startLines(service), ...stopLines]);
        }, { replies });
    });

    test('a backend that answers without JSON-RPC counts as down', async () => {
        const replies = { 'server.ping': { status: 500, body: 'overloaded\nX-Injected: 1' } };
        await withBackendAndService(async ({ home, service }) => {
            const response = await request(service.socketPath, {
                method: 'POST', path: '/rpc', body: '{"jsonrpc":"2.0","method":"server.ping","id":7}',
            });
            assert.equal(response.body, unavailableReply(7));
            const backendPath = backendSocketOf(home);
            assert.deepEqual(await stoppedLog(service), [
                ...startLines(service),
                ['WARN', `Backend unavailable at "${backendPath}": HTTP 500 Internal Server Error from /rpc: overloaded\\nX-Injected: 1`],
                ...stopLines,
            ]);
        }, { replies });
    });
});
