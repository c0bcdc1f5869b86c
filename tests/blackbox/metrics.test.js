// GET /metrics: the text parses with Prometheus' own parser (Debian's python3-prometheus-client,
// which scripts/install-deps.sh installs for the tests), and every figure moves by exactly what a
// table of requests, sent at once over many connections (so to several workers), should move it by.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

import path from 'node:path';

import { Service, backendSocketOf, repoRoot, request } from '../lib/harness.js';
import { FakeBackend } from './fake_backend.js';
import { Client } from './keep_alive_client.js';

// Debian's interpreter, whose packages hold the parser (a python3 elsewhere on PATH may not).
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const parserScript = `
import json, sys
from prometheus_client.parser import text_string_to_metric_families
out = []
for family in text_string_to_metric_families(sys.stdin.read()):
    out.append({"name": family.name, "type": family.type, "help": family.documentation,
                "samples": [{"name": s.name, "labels": s.labels, "value": s.value} for s in family.samples]})
print(json.dumps(out))
`;

// The families as the parser reads them; a text it refuses fails the test.
function parse(text) {
    const run = spawnSync(python, ['-c', parserScript], { input: text, encoding: 'utf8' });
    if (run.error) throw run.error;
    assert.equal(run.status, 0, `the Prometheus parser refused the text: ${run.stderr}`);
    return JSON.parse(run.stdout);
}

const key = (name, labels = {}) =>
    name + JSON.stringify(Object.entries(labels).sort(([a], [b]) => (a < b ? -1 : 1)));

// One scrape: the response, its families, and each sample's value by name and labels.
async function scrape(socketPath) {
    const response = await request(socketPath, { path: '/metrics' });
    assert.equal(response.status, 200);
    const families = parse(response.body);
    const values = new Map();
    for (const family of families) {
        for (const s of family.samples) values.set(key(s.name, s.labels), s.value);
    }
    const value = (name, labels) => values.get(key(name, labels)) ?? 0;
    return { response, families, values, value };
}

const p = 'zarn_indexer_ui_';
const rpcBody = (method, id = 1) => JSON.stringify({ jsonrpc: '2.0', method, params: {}, id });

// Each row: the request, how it is sent (keep-alive rows go out on connections that stay open,
// the way the quick answer takes them), and what it moves: the request's route and code, the call's
// method and outcome, whether the backend is called and whether its body counts.
const rowsBackendUp = [
    { req: { path: '/health' }, keepAlive: true, route: 'health', code: 200 },
    { req: { path: '/health' }, route: 'health', code: 200 },
    { req: { path: '/' }, keepAlive: true, route: 'page', code: 200 },
    { req: { path: '/index.html' }, route: 'page', code: 200 },
    { req: { method: 'HEAD', path: '/' }, route: 'page', code: 200 },
    { req: { path: '/openrpc.json' }, keepAlive: true, route: 'openrpc', code: 200 },
    { req: { path: '/ready' }, route: 'ready', code: 200, backend: true },
    { req: { method: 'POST', path: '/rpc', body: rpcBody('server.ping') }, route: 'rpc', code: 200,
      call: ['server.ping', 'result'], backend: true, takesBody: true },
    { req: { method: 'POST', path: '/rpc', body: rpcBody('db.delete', 'x') }, route: 'rpc', code: 200,
      call: ['db.delete', 'error'], backend: true, takesBody: true },
    { req: { method: 'POST', path: '/rpc', body: rpcBody('no.such.method') }, route: 'rpc', code: 200,
      call: ['other', 'error'], backend: true, takesBody: true },
    { req: { method: 'POST', path: '/rpc', body: '{"jsonrpc":"2.0","method":' }, route: 'rpc', code: 200,
      call: ['other', 'refused'], takesBody: true },
    { req: { method: 'POST', path: '/rpc', body: Buffer.from([0x22, 0xff, 0x22]) }, route: 'rpc', code: 400,
      call: ['other', 'refused'], takesBody: true },
    { req: { method: 'POST', path: '/rpc', body: 'x'.repeat(2 * 1024 * 1024 + 1) }, route: 'rpc', code: 413,
      call: ['other', 'refused'] },
    { req: { method: 'OPTIONS', path: '/rpc', headers: { origin: 'http://localhost', 'access-control-request-method': 'POST' } },
      route: 'rpc', code: 200 },
    { req: { method: 'POST', path: '/rpc', headers: { origin: 'http://evil.example' }, body: rpcBody('db.delete') },
      route: 'rpc', code: 403, crossOrigin: true },
    { req: { path: '/no/such/page' }, route: 'other', code: 404 },
    { req: { method: 'PUT', path: '/metrics', body: '' }, route: 'metrics', code: 405 },
];
const rowsBackendDown = [
    { req: { path: '/ready' }, route: 'ready', code: 503, backend: true },
    { req: { method: 'POST', path: '/rpc', body: rpcBody('server.ping', 2) }, route: 'rpc', code: 200,
      call: ['server.ping', 'backend_unavailable'], backend: true, takesBody: true },
    { req: { method: 'POST', path: '/rpc', body: rpcBody('db.create', 3) }, keepAlive: true, route: 'rpc', code: 200,
      call: ['db.create', 'backend_unavailable'], backend: true, takesBody: true },
];

function rawRequest({ method = 'GET', path, headers = {}, body }) {
    let head = `${method} ${path} HTTP/1.1\r\nhost: localhost\r\n`;
    for (const [n, v] of Object.entries(headers)) head += `${n}: ${v}\r\n`;
    const payload = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
    if (body !== undefined) head += `content-length: ${payload.length}\r\n`;
    return Buffer.concat([Buffer.from(`${head}\r\n`, 'latin1'), payload]);
}

// Sends every row at once, each on a connection of its own; the answers, in the rows' order.
async function sendAll(socketPath, rows) {
    return Promise.all(
        rows.map(async (row) => {
            if (!row.keepAlive) return request(socketPath, row.req);
            const client = await Client.open(socketPath);
            try {
                return await client.send(rawRequest(row.req), { head: row.req.method === 'HEAD' });
            } finally {
                client.close();
            }
        }),
    );
}

// What the rows should move, as sample keys and amounts.
function expectedMoves(rows, answers) {
    const moves = new Map();
    const add = (name, labels, n = 1) => moves.set(key(name, labels), (moves.get(key(name, labels)) ?? 0) + n);
    rows.forEach((row, i) => {
        assert.equal(answers[i].status, row.code, `${row.req.method ?? 'GET'} ${row.req.path}`);
        add(`${p}http_requests_total`, { route: row.route, code: String(row.code) });
        if (row.call) add(`${p}rpc_calls_total`, { method: row.call[0], outcome: row.call[1] });
        if (row.backend) add(`${p}backend_call_duration_seconds_count`, {});
        if (row.crossOrigin) add(`${p}cross_origin_refusals_total`, {});
        if (row.takesBody) add(`${p}request_bytes_total`, {}, Buffer.from(row.req.body).length);
        add(`${p}response_bytes_total`, {}, Buffer.byteLength(answers[i].body, 'latin1'));
    });
    return moves;
}

// The moves with those of the scrape `before`, counted once its text was made: its request and
// its body's bytes.
function withScrape(moves, before) {
    const add = (k, n) => moves.set(k, (moves.get(k) ?? 0) + n);
    add(key(`${p}http_requests_total`, { route: 'metrics', code: '200' }), 1);
    add(key(`${p}response_bytes_total`), Buffer.byteLength(before.response.body, 'latin1'));
    return moves;
}

// Every counter of `after` moved from `before` by what `moves` says, and every other by nothing
// (but the scrape's own request and bytes, which `moves` holds too).
function assertMoves(before, after, moves) {
    const counted = (name) =>
        name.endsWith('_total') && name.startsWith(p) || name === `${p}backend_call_duration_seconds_count`;
    const keys = new Set([...before.values.keys(), ...after.values.keys(), ...moves.keys()]);
    for (const k of keys) {
        const name = k.slice(0, k.indexOf('['));
        if (!counted(name)) continue;
        const moved = (after.values.get(k) ?? 0) - (before.values.get(k) ?? 0);
        assert.equal(moved, moves.get(k) ?? 0, `${k} moved by ${moved}`);
    }
}

function assertHistogram(scraped) {
    const family = scraped.families.find((f) => f.name === `${p}backend_call_duration_seconds`);
    assert.equal(family.type, 'histogram');
    const buckets = family.samples.filter((s) => s.name.endsWith('_bucket'));
    assert.deepEqual(
        buckets.map((s) => s.labels.le),
        ['0.0001', '0.00025', '0.0005', '0.001', '0.0025', '0.005', '0.01', '0.025', '0.05', '0.1', '0.25', '0.5',
         '1', '2.5', '5', '10', '+Inf'],
    );
    for (let i = 1; i < buckets.length; ++i) assert.ok(buckets[i].value >= buckets[i - 1].value, 'cumulative');
    assert.equal(buckets.at(-1).value, scraped.value(`${p}backend_call_duration_seconds_count`));
}

test('every figure moves by what a table of concurrent requests says, and the text parses', async (t) => {
    const service = new Service();
    const backend = await FakeBackend.start(backendSocketOf(service.home), {
        replies: {
            'server.ping': { result: { status: 'ok' } },
            'rpc.health': { result: { status: 'ok' } },
            'db.delete': { error: { code: -32001, message: 'no such database' } },
        },
    });
    t.after(async () => {
        await service.stop();
        await backend.stop().catch(() => {});
    });
    await service.waitListening();

    const s0 = await scrape(service.socketPath);
    const answersUp = await sendAll(service.socketPath, rowsBackendUp);
    const s1 = await scrape(service.socketPath);
    assertMoves(s0, s1, withScrape(expectedMoves(rowsBackendUp, answersUp), s0));
    assert.equal(s1.value(`${p}backend_up`), 1);
    assertHistogram(s1);

    await backend.stop();
    const answersDown = await sendAll(service.socketPath, rowsBackendDown);
    const s2 = await scrape(service.socketPath);
    const movesDown = withScrape(expectedMoves(rowsBackendDown, answersDown), s1);
    movesDown.set(key(`${p}backend_transitions_total`), 1);
    assertMoves(s1, s2, movesDown);
    assert.equal(s2.value(`${p}backend_up`), 0);
    assertHistogram(s2);
});

test('the scrape answer: its headers, HELP and TYPE for every family, HEAD, 405 and the process figures', async (t) => {
    const service = await Service.start();
    t.after(() => service.stop());
    const { response, families, value } = await scrape(service.socketPath);
    assert.equal(response.header('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
    assert.equal(response.header('cache-control'), 'no-store');
    assert.equal(response.header('access-control-allow-origin'), '*');
    for (const line of response.body.split('\n').filter((l) => l && !l.startsWith('#'))) {
        const name = line.split(/[{ ]/)[0].replace(/_(bucket|count|sum)$/, '');
        assert.match(response.body, new RegExp(`^# HELP ${name} .+$`, 'm'), name);
        assert.match(response.body, new RegExp(`^# TYPE ${name} `, 'm'), name);
    }
    const names = families.map((f) => f.name);
    for (const name of [
        `${p}http_requests`, `${p}rpc_calls`, `${p}backend_call_duration_seconds`, `${p}backend_up`,
        `${p}backend_transitions`, `${p}open_connections`, `${p}requests_in_flight`, `${p}accept_pauses`,
        `${p}cross_origin_refusals`, `${p}request_bytes`, `${p}response_bytes`,
        'process_resident_memory_bytes', 'process_virtual_memory_bytes', 'process_open_fds', 'process_max_fds',
        'process_start_time_seconds', 'process_cpu_seconds', 'process_threads',
    ]) {
        assert.ok(names.includes(name), `${name} in ${names}`);
    }
    // The bounded label set: every method of the document and "other", each with every outcome.
    const calls = families.find((f) => f.name === `${p}rpc_calls`).samples;
    assert.equal(calls.length, 20 * 4);
    assert.ok(value('process_open_fds') > 0 && value('process_max_fds') >= value('process_open_fds'));
    assert.ok(value('process_resident_memory_bytes') > 0);
    assert.ok(value('process_threads') >= 2);
    assert.ok(Math.abs(value('process_start_time_seconds') - Date.now() / 1000) < 3600);

    const head = await request(service.socketPath, { method: 'HEAD', path: '/metrics' });
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
    assert.equal(head.header('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
    for (const method of ['POST', 'PUT', 'DELETE']) {
        const refused = await request(service.socketPath, { method, path: '/metrics', body: '' });
        assert.equal(refused.status, 405, method);
        assert.equal(refused.header('allow'), 'GET,HEAD');
        assert.equal(refused.header('access-control-allow-origin'), '*');
    }
});

// Polls the scrape until `ok` holds of it (a connection's close reaches the service a little
// after the client closes).
async function scrapeUntil(socketPath, ok) {
    for (;;) {
        const scraped = await scrape(socketPath);
        if (ok(scraped)) return scraped;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

test('the gauges: a held keep-alive connection is open, a call waiting on the backend is in flight', { timeout: 30000 }, async (t) => {
    const service = new Service();
    const backend = await FakeBackend.start(backendSocketOf(service.home), {
        replies: { 'slow.call': 'hang' },
    });
    t.after(async () => {
        await service.stop();
        await backend.stop();
    });
    await service.waitListening();
    const open = (s) => s.value(`${p}open_connections`);
    const inFlight = (s) => s.value(`${p}requests_in_flight`);
    // Only the scrape's own connection.
    await scrapeUntil(service.socketPath, (s) => open(s) === 1);

    const held = await Client.open(service.socketPath);
    assert.equal((await held.send(rawRequest({ path: '/health' }))).status, 200);
    const withHeld = await scrape(service.socketPath);
    assert.equal(open(withHeld), 2);
    assert.equal(inFlight(withHeld), 0);

    const waiting = held.send(rawRequest({ method: 'POST', path: '/rpc', body: rpcBody('slow.call') }));
    await backend.waitFor((b) => b.methods().includes('slow.call'));
    assert.equal(inFlight(await scrape(service.socketPath)), 1);
    backend.releaseHanging();
    assert.equal((await waiting).status, 200);
    const after = await scrapeUntil(service.socketPath, (s) => inFlight(s) === 0);
    assert.equal(after.value(`${p}rpc_calls_total`, { method: 'other', outcome: 'backend_unavailable' }), 1);

    held.close();
    await scrapeUntil(service.socketPath, (s) => open(s) === 1);
});

test('the README and the man page list every family the service exposes', async (t) => {
    const service = await Service.start();
    t.after(() => service.stop());
    const { response } = await scrape(service.socketPath);
    const readme = fs.readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
    const section = readme.slice(readme.indexOf('\n## Metrics\n'), readme.indexOf('\n## Operators\n'));
    const man = fs.readFileSync(path.join(repoRoot, 'deploy/man/zarn_indexer_ui.1'), 'utf8');
    const manSection = man.slice(man.indexOf('.SH METRICS'), man.indexOf('.SH OPTIONS'));
    const names = [...response.body.matchAll(/^# TYPE (\S+) /gm)].map((m) => m[1]);
    assert.ok(names.length >= 18);
    for (const name of names) {
        assert.ok(section.includes(`\`${name}`), `README: ${name}`);
        assert.ok(manSection.includes(`.B ${name}`), `man page: ${name}`);
    }
});
