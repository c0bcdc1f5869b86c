// The demo backend against the backend contract: directly on its socket as the
// client transport speaks to it, and through the real service's /rpc as the
// admin page and the console use it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Service, backendSocketOf, makeTempDir, rawExchange, repoRoot, request, sleep } from '../lib/harness.js';
import { DemoBackend, rpcCall, rpcExchange } from '../lib/demo.js';

const discoveryDocument = JSON.parse(fs.readFileSync(path.join(repoRoot, 'page/openrpc.json'), 'utf8'));

const isWhole = (n) => Number.isInteger(n) && n >= 0;

// A connection opened and closed without a byte, as the transport probes.
function probe(socketPath) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath, () => sock.end());
        sock.on('close', resolve);
        sock.on('error', reject);
    });
}

describe('through the service, as the admin page reads it', () => {
    let demo;
    let service;
    before(async () => {
        demo = await DemoBackend.start();
        service = await Service.start({ home: demo.home });
    });
    after(async () => {
        await service?.stop();
        await demo?.stop();
    });

    test('server.ping gives a status and the version', async () => {
        const reply = await rpcCall(service.socketPath, 'server.ping');
        assert.deepEqual(reply, { jsonrpc: '2.0', id: 1, result: { status: 'ok', version: '0.1.3' } });
    });

    test('server.stats counts the two sample databases in whole numbers', async () => {
        const { result } = await rpcCall(service.socketPath, 'server.stats');
        assert.deepEqual(Object.keys(result).sort(), ['databases', 'total_docs', 'uptime_secs']);
        assert.equal(result.databases, 2);
        assert.ok(result.total_docs > 0 && isWhole(result.total_docs), `total_docs ${result.total_docs}`);
        assert.ok(isWhole(result.uptime_secs), `uptime_secs ${result.uptime_secs}`);
    });

    test('db.list lists the sample databases with what the table shows', async () => {
        const { result } = await rpcCall(service.socketPath, 'db.list');
        assert.deepEqual(
            result.databases.map((db) => db.name),
            ['articles', 'recipes'],
        );
        let docs = 0;
        for (const db of result.databases) {
            assert.ok(db.doc_count > 0 && isWhole(db.doc_count), JSON.stringify(db));
            assert.ok(db.size_bytes > 0 && isWhole(db.size_bytes), JSON.stringify(db));
            assert.equal(db.status, 'open');
            docs += db.doc_count;
        }
        const { result: stats } = await rpcCall(service.socketPath, 'server.stats');
        assert.equal(stats.total_docs, docs);
    });

    test('rpc.health answers without an error', async () => {
        const reply = await rpcCall(service.socketPath, 'rpc.health');
        assert.deepEqual(reply, { jsonrpc: '2.0', id: 1, result: { status: 'ok' } });
    });

    test('rpc.discover gives the document the service serves', async () => {
        const served = JSON.parse((await request(service.socketPath, { path: '/openrpc.json' })).body);
        const reply = await rpcCall(service.socketPath, 'rpc.discover');
        assert.deepEqual(reply.result, served);
    });

    test('an error object reaches the caller unchanged, with its id', async () => {
        const reply = await rpcCall(service.socketPath, 'db.select', { name: 'missing' }, { id: 'abc' });
        assert.deepEqual(reply, {
            jsonrpc: '2.0',
            id: 'abc',
            error: { code: -32001, message: 'Database not found', data: { name: 'missing' } },
        });
    });
});

describe('the methods of the discovery document', () => {
    let demo;
    before(async () => {
        demo = await DemoBackend.start();
    });
    after(() => demo?.stop());

    const call = (method, params) => rpcCall(demo.socketPath, method, params);

    // Parameters that make each method succeed once "articles" is selected.
    const validParams = {
        'db.create': { name: 'scratch', schema: { fields: [{ name: 'title', type: 'text' }] } },
        'db.delete': { name: 'scratch' },
        'db.close': { name: 'recipes' },
        'db.select': { name: 'articles' },
        'doc.add': { document: { title: 'one more' } },
        'doc.add_batch': { documents: [{ title: 'two' }, { title: 'three' }] },
        'doc.delete': { field: 'title', value: 'two' },
        'search.query': { query: { text: 'search' }, limit: 2, offset: 0 },
        'search.count': { query: {} },
    };
    // server.exit last: it stops the backend.
    const order = discoveryDocument.methods.map((m) => m.name).filter((n) => n !== 'server.exit');

    test('each one is answered with a result object', async () => {
        assert.equal(order.length, 18);
        await call('db.select', { name: 'articles' });
        for (const method of [...order.filter((n) => n !== 'db.delete'), 'db.delete']) {
            const reply = await call(method, validParams[method] ?? {});
            assert.equal(reply.error, undefined, `${method}: ${JSON.stringify(reply.error)}`);
            assert.equal(typeof reply.result, 'object', method);
            assert.notEqual(reply.result, null, method);
        }
    });

    test('documents become visible to searches after commit and reload', async () => {
        const name = 'visibility';
        assert.ok((await call('db.create', { name, schema: {} })).result.success);
        assert.ok((await call('db.select', { name })).result.success);
        const count = async (text) => (await call('search.count', { query: { text } })).result.count;

        await call('doc.add', { document: { title: 'Quick brown fox' } });
        await call('doc.add_batch', { documents: [{ title: 'Lazy dog' }, { title: 'Brown dog', n: 7 }] });
        assert.equal((await call('db.info')).result.pending_operations, 3);
        assert.equal(await count('brown'), 0, 'nothing visible before commit');

        const committed = await call('index.commit');
        assert.deepEqual(committed.result, { success: true, doc_count: 3 });
        assert.equal(await count('brown'), 0, 'committed but not reloaded');
        await call('index.reload');
        assert.equal(await count('brown'), 2);
        assert.equal(await count('BROWN dog'), 1, 'terms are matched without case, all of them');
        assert.equal(await count('7'), 1, 'numbers match as words');

        await call('doc.delete', { field: 'title', value: 'Lazy dog' });
        await call('index.commit');
        await call('index.reload');
        assert.equal(await count('dog'), 1);

        const info = (await call('db.info')).result;
        assert.deepEqual({ ...info, size_bytes: undefined }, {
            name,
            doc_count: 2,
            size_bytes: undefined,
            status: 'open',
            pending_operations: 0,
        });
        assert.ok(info.size_bytes > 0);
        assert.deepEqual((await call('schema.get')).result, { name, schema: {} });
        await call('db.delete', { name });
    });

    test('search.query ranks by term frequency and pages with limit and offset', async () => {
        await call('db.select', { name: 'recipes' });
        const query = { text: 'garlic' };
        const all = (await call('search.query', { query })).result;
        assert.equal(all.total, 2);
        assert.deepEqual(
            all.hits.map((h) => h.doc.title),
            ['Garlic bread', 'Tomato soup'],
        );
        assert.ok(all.hits[0].score > all.hits[1].score);
        const page = (await call('search.query', { query, limit: 1, offset: 1 })).result;
        assert.deepEqual(
            { total: page.total, limit: page.limit, offset: page.offset, titles: page.hits.map((h) => h.doc.title) },
            { total: 2, limit: 1, offset: 1, titles: ['Tomato soup'] },
        );
        const inField = (await call('search.count', { query: { text: 'garlic', field: 'ingredients' } })).result;
        assert.equal(inField.count, 2);
        const titleOnly = (await call('search.count', { query: { text: 'garlic', field: 'title' } })).result;
        assert.equal(titleOnly.count, 1);
    });

    test('positional parameters follow the order of the document', async () => {
        const reply = await call('db.select', ['recipes']);
        assert.deepEqual(reply.result, { name: 'recipes', success: true });
        const page = await call('search.query', [{ text: 'salt' }, 1]);
        assert.equal(page.result.hits.length, 1);
        assert.equal(page.result.total, 2);
    });

    test('application errors name the database', async () => {
        const cases = [
            { method: 'db.delete', params: { name: 'nothing' }, code: -32001, message: 'Database not found' },
            { method: 'db.create', params: { name: 'articles', schema: {} }, code: -32002, message: 'Database already exists' },
        ];
        for (const c of cases) {
            const { error } = await call(c.method, c.params);
            assert.deepEqual(error, { code: c.code, message: c.message, data: { name: c.params.name } }, c.method);
        }
    });

    test('calls on the selected database fail while none is selected', async () => {
        await call('db.close', { name: 'recipes' });
        await call('db.close', { name: 'articles' });
        for (const method of ['db.info', 'schema.get', 'index.commit', 'index.reload']) {
            const { error } = await call(method, {});
            assert.deepEqual(error, { code: -32003, message: 'No database selected' }, method);
        }
        const list = (await call('db.list')).result.databases;
        assert.deepEqual(
            list.map((db) => db.status),
            ['closed', 'closed'],
        );
        await call('db.select', { name: 'articles' });
        assert.equal((await call('db.info')).result.status, 'open', 'select opens a closed database');
    });

    test('bad parameters give -32602 Invalid params', async () => {
        const cases = [
            { method: 'db.create', params: { name: 'x' }, data: "missing required parameter 'schema'" },
            { method: 'db.create', params: { name: 'a b', schema: {} }, data: "name must be 1 to 64 letters, digits, '_' or '-'" },
            { method: 'db.select', params: { name: 5 }, data: "parameter 'name' must be a string" },
            { method: 'doc.add', params: { document: [] }, data: "parameter 'document' must be an object" },
            { method: 'doc.add_batch', params: { documents: [{}, 1] }, data: 'documents[1] must be an object' },
            { method: 'search.query', params: { query: {}, limit: -1 }, data: "parameter 'limit' must be a non-negative integer" },
            { method: 'search.query', params: { query: { text: 1 } }, data: 'query.text must be a string' },
            { method: 'search.count', params: 'text', data: 'params must be an object or an array' },
            { method: 'db.delete', params: ['a', 'b'], data: 'db.delete takes at most 1 parameters' },
        ];
        for (const c of cases) {
            const reply = await call(c.method, c.params);
            assert.deepEqual(reply.error, { code: -32602, message: 'Invalid params', data: c.data }, `${c.method} ${JSON.stringify(c.params)}`);
        }
    });

    test('envelope faults get the standard codes', async () => {
        const cases = [
            { name: 'unknown method', envelope: { jsonrpc: '2.0', method: 'db.rename', id: 4 }, id: 4, code: -32601, message: 'Method not found' },
            { name: 'empty method', envelope: { jsonrpc: '2.0', method: '', params: {}, id: 1 }, id: 1, code: -32601, message: 'Method not found' },
            { name: 'not JSON', envelope: '{"jsonrpc":', id: null, code: -32700, message: 'Parse error' },
            { name: 'a batch', envelope: [{ jsonrpc: '2.0', method: 'rpc.health', id: 1 }], id: null, code: -32600, message: 'Invalid Request' },
            { name: 'no version', envelope: { method: 'rpc.health', id: 2 }, id: 2, code: -32600, message: 'Invalid Request' },
            { name: 'method not a string', envelope: { jsonrpc: '2.0', method: 1, id: 3 }, id: 3, code: -32600, message: 'Invalid Request' },
            { name: 'id an object', envelope: { jsonrpc: '2.0', method: 'rpc.health', id: {} }, id: null, code: -32600, message: 'Invalid Request' },
        ];
        for (const c of cases) {
            const response = await rpcExchange(demo.socketPath, undefined, undefined, { envelope: c.envelope });
            assert.equal(response.status, 200, c.name);
            assert.equal(response.header('content-type'), 'application/json', c.name);
            assert.equal(response.reply.jsonrpc, '2.0', c.name);
            assert.equal(response.reply.id, c.id, c.name);
            assert.equal(response.reply.error.code, c.code, c.name);
            assert.equal(response.reply.error.message, c.message, c.name);
        }
    });

    test('a notification is not answered', async () => {
        const response = await rpcExchange(demo.socketPath, undefined, undefined, {
            envelope: { jsonrpc: '2.0', method: 'rpc.health' },
        });
        assert.equal(response.status, 204);
        assert.equal(response.body, '');
    });

    test('other paths and methods are refused', async () => {
        const cases = [
            { method: 'GET', path: '/rpc', status: 405, allow: 'POST' },
            { method: 'POST', path: '/', status: 404 },
            { method: 'GET', path: '/health', status: 404 },
        ];
        for (const c of cases) {
            const response = await request(demo.socketPath, { method: c.method, path: c.path, body: c.method === 'POST' ? '{}' : undefined });
            assert.equal(response.status, c.status, `${c.method} ${c.path}`);
            if (c.allow) assert.equal(response.header('allow'), c.allow);
        }
    });

    test('the probe connection and keep-alive requests are served', async () => {
        await probe(demo.socketPath);
        const body = JSON.stringify({ jsonrpc: '2.0', method: 'rpc.health', params: {}, id: 1 });
        const one = `POST /rpc HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\ncontent-length: ${body.length}\r\n\r\n${body}`;
        const { text } = await rawExchange(demo.socketPath, [one, one], { idleMs: 300 });
        assert.equal(text.split('HTTP/1.1 200 OK').length - 1, 2, text);
        assert.ok(demo.running);
    });
});

describe('uptime', () => {
    test('server.stats counts real seconds since start', async () => {
        const demo = await DemoBackend.start();
        try {
            const before = (await rpcCall(demo.socketPath, 'server.stats')).result.uptime_secs;
            await sleep(1100);
            const later = (await rpcCall(demo.socketPath, 'server.stats')).result.uptime_secs;
            assert.ok(later >= 1 && later > before, `${before} then ${later}`);
        } finally {
            await demo.stop();
        }
    });
});

describe('start and stop', () => {
    const cases = [
        { name: 'SIGTERM', stop: (demo) => demo.child.kill('SIGTERM') },
        { name: 'SIGINT', stop: (demo) => demo.child.kill('SIGINT') },
        {
            name: 'server.exit',
            stop: async (demo) => {
                const reply = await rpcCall(demo.socketPath, 'server.exit');
                assert.deepEqual(reply.result, { message: 'Server shutting down', success: true });
            },
        },
    ];
    for (const c of cases) {
        test(`${c.name} stops it with status 0 and removes its socket`, async () => {
            const demo = await DemoBackend.start();
            assert.ok(fs.existsSync(demo.socketPath));
            await c.stop(demo);
            const { code, signal } = await demo.exited;
            assert.deepEqual({ code, signal }, { code: 0, signal: null });
            assert.ok(!fs.existsSync(demo.socketPath));
        });
    }

    test('server.exit stops it even while the caller keeps its connection', async () => {
        const demo = await DemoBackend.start();
        const body = JSON.stringify({ jsonrpc: '2.0', method: 'server.exit', params: {}, id: 1 });
        const sock = net.createConnection(demo.socketPath);
        let answer = '';
        sock.on('data', (d) => (answer += d));
        sock.write(`POST /rpc HTTP/1.1\r\nhost: localhost\r\ncontent-length: ${body.length}\r\n\r\n${body}`);
        const { code } = await demo.exited;
        sock.destroy();
        assert.equal(code, 0);
        assert.match(answer, /"success":true/);
    });

    test('--bind chooses the socket, and the file of a crashed run is replaced', async () => {
        const dir = makeTempDir();
        const socketPath = path.join(dir, 'nested', 'backend.sock');
        const crashed = await DemoBackend.start({ home: dir, socketPath });
        await crashed.stop('SIGKILL');
        assert.ok(fs.existsSync(socketPath), 'a killed demo leaves its socket file');
        const demo = await DemoBackend.start({ home: dir, socketPath });
        try {
            assert.equal((await rpcCall(socketPath, 'rpc.health')).result.status, 'ok');
        } finally {
            await demo.stop();
        }
    });

    test('a backend that already answers on the path is left alone', async () => {
        const first = await DemoBackend.start();
        try {
            const second = new DemoBackend({ home: first.home });
            const { code } = await second.exited;
            assert.equal(code, 1);
            assert.match(second.stderr, /^Error: a backend already answers on "/);
            assert.equal((await rpcCall(first.socketPath, 'rpc.health')).result.status, 'ok');
        } finally {
            await first.stop();
        }
    });

    test('the backend socket path follows HOME like the service', async () => {
        const home = makeTempDir();
        const demo = await DemoBackend.start({ home });
        try {
            assert.ok(fs.existsSync(backendSocketOf(home)));
            assert.match(demo.stdout, new RegExp(`listening on "${backendSocketOf(home)}"`));
        } finally {
            await demo.stop();
        }
    });

    test('usage errors exit with status 2', async () => {
        for (const args of [['--bind'], ['--bind='], ['8080'], ['--bind', 'a', '--bind', 'b']]) {
            const demo = new DemoBackend({ args });
            const { code } = await demo.exited;
            assert.equal(code, 2, args.join(' '));
            assert.match(demo.stderr, /^error: /);
        }
    });
});
