// The discovery document as served: fixed bytes, valid OpenRPC, backend or not.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { Service, backendSocketOf, makeTempDir, parseResponses, rawExchange, repoRoot, request } from '../lib/harness.js';

const require = createRequire(import.meta.url);
const Ajv = require('ajv').default;
const addFormats = require('ajv-formats').default;
const { openrpcDocument } = require('@open-rpc/meta-schema');
const { jsonSchema } = require('@json-schema-tools/meta-schema');

const documentSha256 = '96a42b1d8b4ac94849d4d164a9ed4e2da15ed4e30200c3063578f25a9baa0729';
const storedDocument = fs.readFileSync(path.join(repoRoot, 'page/openrpc.json'));

function sha256(latin1) {
    return crypto.createHash('sha256').update(Buffer.from(latin1, 'latin1')).digest('hex');
}

describe('without a backend', () => {
    let service;
    before(async () => {
        service = await Service.start();
    });
    after(() => service?.stop());

    test('two requests get the same 3899 bytes', async () => {
        const first = await request(service.socketPath, { path: '/openrpc.json' });
        const second = await request(service.socketPath, { path: '/openrpc.json' });
        for (const response of [first, second]) {
            assert.equal(response.status, 200);
            assert.equal(response.header('content-type'), 'application/json');
            assert.equal(response.header('content-length'), '3899');
            assert.equal(response.header('access-control-allow-origin'), '*');
            assert.equal(response.body.length, 3899);
            assert.equal(sha256(response.body), documentSha256);
        }
        assert.equal(first.body, second.body);
        assert.equal(first.body, storedDocument.toString('latin1'));
        assert.equal(sha256(storedDocument.toString('latin1')), documentSha256);
    });

    test('a query string does not matter', async () => {
        const response = await request(service.socketPath, { path: '/openrpc.json?v=1' });
        assert.equal(sha256(response.body), documentSha256);
    });

    test('HEAD answers the head without a body', async () => {
        const text = 'HEAD /openrpc.json HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n\r\n';
        const { text: answer } = await rawExchange(service.socketPath, text, { idleMs: 5000 });
        assert.ok(answer.endsWith('\r\n\r\n'), `bytes after the head: ${JSON.stringify(answer)}`);
        const [response] = parseResponses(answer);
        assert.equal(response.status, 200);
        assert.equal(response.header('content-type'), 'application/json');
    });

    test('the document lists the 19 methods', async () => {
        const response = await request(service.socketPath, { path: '/openrpc.json' });
        const document = JSON.parse(response.body);
        assert.equal(document.openrpc, '1.2.6');
        assert.deepEqual(Object.keys(document), ['info', 'methods', 'openrpc']);
        assert.deepEqual(document.info, {
            description: 'A Tantivy-based full-text search server',
            title: 'ZarnIndex API',
            version: '0.1.3',
        });
        assert.equal(document.methods.length, 19);
        assert.equal(document.methods[0].name, 'rpc.discover');
        assert.equal(document.methods[18].name, 'search.count');
        const query = document.methods.find((m) => m.name === 'search.query');
        assert.deepEqual(query.params.map((p) => [p.name, 'required' in p]),
            [['query', true], ['limit', false], ['offset', false]]);
    });

    test('the document is valid OpenRPC', async () => {
        const response = await request(service.socketPath, { path: '/openrpc.json' });
        const ajv = new Ajv({ strict: false });
        addFormats(ajv);
        // The OpenRPC meta-schema names its own meta-schema in "$schema" and refers
        // to it both with and without the trailing slash.
        ajv.addMetaSchema(jsonSchema);
        const { $id, ...bare } = jsonSchema;
        ajv.addSchema(bare, 'https://meta.json-schema.tools');
        const validate = ajv.compile(openrpcDocument);
        assert.ok(validate(JSON.parse(response.body)), JSON.stringify(validate.errors, null, 2));
        // The validator does refuse a broken document.
        const broken = JSON.parse(response.body);
        delete broken.methods[6].params[0].schema.type;
        broken.methods[6].params[0].name = 7;
        assert.equal(validate(broken), false);
    });
});

describe('with a backend listening', () => {
    let service;
    let server;
    let connections = 0;
    before(async () => {
        const home = makeTempDir();
        fs.mkdirSync(path.dirname(backendSocketOf(home)), { recursive: true });
        server = net.createServer((socket) => {
            connections += 1;
            socket.destroy();
        });
        await new Promise((resolve) => server.listen(backendSocketOf(home), resolve));
        service = await Service.start({ home });
    });
    after(async () => {
        await service?.stop();
        await new Promise((resolve) => server.close(resolve));
    });

    test('the same document, and the backend is not asked', async () => {
        const response = await request(service.socketPath, { path: '/openrpc.json' });
        assert.equal(response.status, 200);
        assert.equal(sha256(response.body), documentSha256);
        assert.equal(connections, 0);
    });
});
