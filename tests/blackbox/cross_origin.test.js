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

async function withStack(env, fn) {
    const home = makeTempDir();
    const backend = await FakeBackend.start(backendSocketOf(home), {
        replies: { 'db.delete': { result: { deleted: true } } },
    });
    const service = await Service.start({ home, env });
    try {
        await fn(service, backend);
    } finally {
        await service.stop();
        await backend.stop();
    }
}

const deletes = (backend) => backend.methods().filter((m) => m === 'db.delete').length;

describe('cross-origin requests with no trusted origin set', () => {
    let service;
    let backend;
    before(async () => {
        const home = makeTempDir();
        backend = await FakeBackend.start(backendSocketOf(home), {
            replies: { 'db.delete': { result: { deleted: true } } },
        });
        service = await Service.start({ home });
    });
    after(async () => {
        await service?.stop();
        await backend?.stop();
    });

    const refused = [
        ['a cross-site page', crossSite],
        ['a same-site page', { origin: 'https://other.localhost', 'sec-fetch-site': 'same-site' }],
        ['an older browser on another origin', { origin: 'https://evil.example' }],
        ['an older browser naming another port', { origin: 'http://localhost:8080' }],
        ['an opaque origin', { origin: 'null' }],
    ];
    for (const [name, headers] of refused) {
        test(`${name} gets 403 and the backend is never called`, async () => {
            const before = deletes(backend);
            const response = await postRpc(service, headers);
            assert.equal(response.status, 403);
            assert.equal(response.header('content-type'), 'text/plain; charset=utf-8');
            assert.match(response.body.toString(), /^cross-origin request refused/);
            assert.deepEqual(response.headerAll('access-control-allow-origin'), ['*']);
            assert.deepEqual(response.headerAll('vary'), [varyValue]);
            // Answered and still alive: a later call does reach the backend.
            assert.equal((await postRpc(service, {})).status, 200);
            assert.equal(deletes(backend), before + 1);
        });
    }

    test('the refusal names the origin to trust', async () => {
        const response = await postRpc(service, crossSite);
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
            const before = deletes(backend);
            const response = await postRpc(service, headers);
            assert.equal(response.status, 200);
            assert.deepEqual(JSON.parse(response.body).result, { deleted: true });
            assert.equal(deletes(backend), before + 1);
        });
    }

    test('the page answers POST but not to another site', async () => {
        const response = await request(service.socketPath, { method: 'POST', path: '/', headers: crossSite, body: 'x' });
        assert.equal(response.status, 403);
        assert.equal((await request(service.socketPath, { method: 'POST', path: '/', body: 'x' })).status, 200);
    });

    test('reading and the preflight stay open to every origin', async () => {
        const page = await request(service.socketPath, { path: '/', headers: crossSite });
        assert.equal(page.status, 200);
        const preflight = await request(service.socketPath, {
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
        ['listed origins compare exactly', 'https://evil.example/', crossSite, 403],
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
