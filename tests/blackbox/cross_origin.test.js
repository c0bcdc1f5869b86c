// Cross-site request forgery: a page of another site, open in an operator's browser, must not
// reach the backend through the service, while scripts, the page itself and the origins the
// operator trusts in ZARN_INDEXER_UI_TRUSTED_ORIGINS do.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Service, backendSocketOf, makeTempDir, request } from '../lib/harness.js';
import { FakeBackend } from './fake_backend.js';

const varyValue = 'origin, access-control-request-method, access-control-request-headers';
const deleteCall = JSON.stringify({ jsonrpc: '2.0', method: 'db.delete', params: { name: 'main' }, id: 1 });
const crossSite = { origin: 'https://evil.example', 'sec-fetch-site': 'cross-site' };

// A text/plain POST, the kind a browser sends cross-site without a preflight.
function postRpc(service, headers) {
    return request(service.socketPath, {
        method: 'POST', path: '/rpc', headers: { 'content-type': 'text/plain', ...headers }, body: deleteCall,
    });
}

// The service in front of a fake backend that deletes anything.
async function startStack(env = {}) {
    const home = makeTempDir();
    const backend = await FakeBackend.start(backendSocketOf(home), {
        replies: { 'db.delete': { result: { deleted: true } } },
    });
    try {
        return { service: await Service.start({ home, env }), backend };
    } catch (error) {
        await backend.stop();
        throw error;
    }
}

async function withStack(env, fn) {
    const { service, backend } = await startStack(env);
    try {
        await fn(service, backend);
    } finally {
        await service.stop();
        await backend.stop();
    }
}

// One stack for every test of the enclosing describe block.
function sharedStack() {
    const stack = {};
    before(async () => Object.assign(stack, await startStack()));
    after(async () => {
        await stack.service?.stop();
        await stack.backend?.stop();
    });
    return stack;
}

const deletes = (backend) => backend.methods().filter((m) => m === 'db.delete').length;

describe('cross-origin requests with no trusted origin set', () => {
    const stack = sharedStack();

    const refused = [
        ['a cross-site page', crossSite],
        ['a same-site page', { origin: 'https://other.localhost', 'sec-fetch-site': 'same-site' }],
        ['an older browser on another origin', { origin: 'https://evil.example' }],
        ['an older browser naming another port', { origin: 'http://localhost:8080' }],
        ['an opaque origin', { origin: 'null' }],
    ];
    for (const [name, headers] of refused) {
        test(`${name} gets 403 and the backend is never called`, async () => {
            const before = deletes(stack.backend);
            const response = await postRpc(stack.service, headers);
            assert.equal(response.status, 403);
            assert.equal(response.header('content-type'), 'text/plain; charset=utf-8');
            assert.match(response.body.toString(), /^cross-origin request refused/);
            assert.deepEqual(response.headerAll('access-control-allow-origin'), ['*']);
            assert.deepEqual(response.headerAll('vary'), [varyValue]);
            // Answered and still alive: a later call does reach the backend.
            assert.equal((await postRpc(stack.service, {})).status, 200);
            assert.equal(deletes(stack.backend), before + 1);
        });
    }

    test('the refusal names the origin to trust', async () => {
        const response = await postRpc(stack.service, crossSite);
        assert.equal(response.body.toString(), 'cross-origin request refused: https://evil.example');
    });

    const passed = [
        ['a script that names no origin', {}],
        ['the page itself', { origin: 'http://localhost', 'sec-fetch-site': 'same-origin' }],
        ['an older browser on the same origin', { origin: 'http://localhost' }],
        ['a request the user typed', { 'sec-fetch-site': 'none' }],
    ];
    for (const [name, headers] of passed) {
        test(`${name} reaches the backend`, async () => {
            const before = deletes(stack.backend);
            const response = await postRpc(stack.service, headers);
            assert.equal(response.status, 200);
            assert.deepEqual(JSON.parse(response.body).result, { deleted: true });
            assert.equal(deletes(stack.backend), before + 1);
        });
    }

    test('the page answers POST but not to another site', async () => {
        const response = await request(stack.service.socketPath, { method: 'POST', path: '/', headers: crossSite, body: 'x' });
        assert.equal(response.status, 403);
        assert.equal((await request(stack.service.socketPath, { method: 'POST', path: '/', body: 'x' })).status, 200);
    });

    test('reading and the preflight stay open to every origin', async () => {
        const page = await request(stack.service.socketPath, { path: '/', headers: crossSite });
        assert.equal(page.status, 200);
        const preflight = await request(stack.service.socketPath, {
            method: 'OPTIONS', path: '/rpc', headers: { ...crossSite, 'access-control-request-method': 'POST' },
        });
        assert.equal(preflight.status, 200);
        assert.equal(preflight.header('access-control-allow-methods'), 'GET,POST,OPTIONS');
    });
});

describe('ZARN_INDEXER_UI_TRUSTED_ORIGINS', () => {
    const cases = [
        ['"*" trusts every origin', '*', crossSite, 200],
        ['a listed origin passes', 'https://admin.example, https://evil.example', crossSite, 200],
        ['an origin not listed is refused', 'https://admin.example', crossSite, 403],
        ['listed origins compare as origins', 'https://EVIL.example:443', crossSite, 200],
        ['a listed entry that is not an origin compares exactly', 'https://evil.example/', crossSite, 403],
    ];
    for (const [name, setting, headers, status] of cases) {
        test(name, async () => {
            await withStack({ ZARN_INDEXER_UI_TRUSTED_ORIGINS: setting }, async (service, backend) => {
                const response = await postRpc(service, headers);
                assert.equal(response.status, status);
                assert.equal(deletes(backend), status === 200 ? 1 : 0);
            });
        });
    }
});

// Opened over plain HTTP by a host name, a browser sends no Sec-Fetch-Site: the page's own
// requests are judged by their Origin against the Host, or the X-Forwarded-Host, that the
// reverse proxy passed on.
describe('an Origin judged against Host and X-Forwarded-Host', () => {
    const stack = sharedStack();

    const page = 'http://ui.example:8080';
    const cases = [
        ['a Host in other letter case', { host: 'UI.Example:8080', origin: page }, 200],
        ['a Host with the default port of http', { host: 'ui.example:80', origin: 'http://ui.example' }, 200],
        ['an Origin with the default port of https', { host: 'ui.example', origin: 'https://ui.example:443' }, 200],
        ['an IPv6 literal', { host: '[::1]:8080', origin: 'http://[::1]:8080' }, 200],
        ['a Host without the port and X-Forwarded-Host with it',
            { host: 'ui.example', 'x-forwarded-host': 'ui.example:8080', origin: page }, 200],
        ['the first of several forwarded hosts',
            { host: 'upstream', 'x-forwarded-host': ' UI.example:8080 , edge.internal', origin: page }, 200],
        ['an empty Host (Caddy on a Unix socket) and X-Forwarded-Host',
            { host: '', 'x-forwarded-host': 'ui.example:8080', origin: page }, 200],
        ['a Host without the port alone', { host: 'ui.example', origin: page }, 403],
        ['an empty Host alone', { host: '', origin: 'http://ui.example' }, 403],
        ['the default port of the other scheme', { host: 'ui.example:443', origin: 'http://ui.example' }, 403],
        ['a forwarded host after the first',
            { host: 'upstream', 'x-forwarded-host': 'edge.internal, ui.example:8080', origin: page }, 403],
        ['a foreign page, whatever the proxy forwards',
            { host: 'ui.example:8080', 'x-forwarded-host': 'ui.example:8080', origin: 'http://evil.example:8080' }, 403],
    ];
    for (const [name, headers, status] of cases) {
        test(`${name}: ${status}`, async () => {
            const before = deletes(stack.backend);
            const response = await postRpc(stack.service, headers);
            assert.equal(response.status, status);
            if (status === 403) {
                assert.equal(response.body.toString(), `cross-origin request refused: ${headers.origin}`);
            }
            assert.equal(deletes(stack.backend), before + (status === 200 ? 1 : 0));
        });
    }

    test('a preflight asking for X-Forwarded-Host is not granted it', async () => {
        const preflight = await request(stack.service.socketPath, {
            method: 'OPTIONS',
            path: '/rpc',
            headers: {
                ...crossSite,
                'access-control-request-method': 'POST',
                'access-control-request-headers': 'content-type,x-forwarded-host',
            },
        });
        assert.equal(preflight.status, 200);
        // A browser sends the request only when every header it asked for is listed.
        assert.equal(preflight.header('access-control-allow-headers'), 'content-type,accept');
    });
});

describe('the log of refusals', () => {
    // The WARN lines' messages, once the service has stopped and every line is in.
    async function warnings(service) {
        assert.equal((await service.stop()).code, 0);
        return service.stdout.split('\n').flatMap((line) => {
            const m = line.match(/^\S+Z +WARN zarn_indexer_ui: (.*)$/);
            return m ? [m[1]] : [];
        });
    }
    const advice = 'pass the Host with its port or set X-Forwarded-Host at the reverse proxy, '
        + 'or add the origin to ZARN_INDEXER_UI_TRUSTED_ORIGINS';

    test('the first refusal of each origin writes one line naming what it was compared with', async () => {
        await withStack({}, async (service) => {
            const page = 'http://ui.example:8080';
            await postRpc(service, { host: 'ui.example', origin: page });
            await postRpc(service, { host: 'ui.example', origin: page });
            await postRpc(service, { host: 'other.example', 'x-forwarded-host': 'a, b', origin: page });
            await postRpc(service, crossSite);
            await postRpc(service, { 'x-forwarded-host': 'a, b', origin: 'http://b.example' });
            assert.deepEqual(await warnings(service), [
                `Refused a cross-origin request from "${page}" (Host "ui.example", X-Forwarded-Host none): ${advice}`,
                'Refused a cross-origin request from "https://evil.example" (Sec-Fetch-Site "cross-site"): '
                    + 'add the origin to ZARN_INDEXER_UI_TRUSTED_ORIGINS to admit it',
                `Refused a cross-origin request from "http://b.example" (Host "localhost", X-Forwarded-Host "a"): ${advice}`,
            ]);
        });
    });

    test('what the headers hold stays on one line', async () => {
        await withStack({}, async (service) => {
            const response = await postRpc(service, {
                host: 'ui\xff.example', 'x-forwarded-host': 'a"b', origin: 'http://a\tb"\\.example\xff',
            });
            assert.equal(response.status, 403);
            assert.equal(response.body.toString(), 'cross-origin request refused');
            assert.deepEqual(await warnings(service), [
                'Refused a cross-origin request from "http://a\\tb\\"\\\\.example\\xFF" '
                    + `(Host "ui\\xFF.example", X-Forwarded-Host "a\\"b"): ${advice}`,
            ]);
        });
    });
});
