// The audit line of each call that changes or removes data or stops the server, through the
// fronts as shipped: the user is the one the front let in and the client the address the front
// saw, whatever headers the client sends, and every value stays on one escaped line.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { backendSocketOf, makeTempDir, passwordFile, rawExchange, repoRoot, Service, uiSocketOf } from '../lib/harness.js';
import { FakeBackend } from './fake_backend.js';
import { findCaddy, startCaddy } from '../browser/lib/caddy.js';
import { startNginx } from '../browser/lib/nginx.js';

const USERS = '/etc/nginx/zarn_indexer_ui.htpasswd';
const PASSWORD = 'correct horse';
// A user name as odd as a password file allows: quotes, markup, a space, a non-ASCII letter.
const ODD_USER = '<b>"Zoë" & co</b>';
const basic = (user) => ({ authorization: `Basic ${Buffer.from(`${user}:${PASSWORD}`).toString('base64')}` });
// What a client may send to pass for someone else.
const SPOOFED = { 'x-remote-user': 'root', 'x-forwarded-for': '6.6.6.6', 'x-real-ip': '6.6.6.6' };
const OPENSSL = ['/usr/bin/openssl', '/bin/openssl'].find((p) => fs.existsSync(p));

const ok = { result: { ok: true } };
const replies = {
    'db.create': ok,
    'db.select': ok,
    'db.close': ok,
    'db.delete': ok,
    'index.commit': ok,
    'index.reload': ok,
    'server.exit': ok,
    'doc.add': ok,
    'doc.add_batch': ok,
    'db.list': { result: { databases: [] } },
    'server.ping': { result: { status: 'ok', version: '0.1.3' } },
    'search.query': { result: { total: 0, hits: [] } },
    'doc.delete': { error: { code: -32602, message: 'Invalid params' } },
};

// Every call's params as the line shows them, the JSON in its compact form.
const CALLS = [
    { method: 'db.create', params: { name: 'notes', schema: { title: 'text' } }, line: 'db.create {"name":"notes","schema":{"title":"text"}} id=1', outcome: 'result' },
    { method: 'db.select', params: { name: 'notes' }, id: 's-2', line: 'db.select {"name":"notes"} id="s-2"', outcome: 'result' },
    { method: 'doc.add', params: { doc: { title: 'x' } } },
    { method: 'doc.add_batch', params: { docs: [{ title: 'x' }] } },
    { method: 'index.commit', line: 'index.commit {} id=1', outcome: 'result' },
    { method: 'index.reload', params: {}, id: null, line: 'index.reload {} id=null', outcome: 'result' },
    { method: 'db.list' },
    { method: 'server.ping' },
    { method: 'search.query', params: { query: { text: 'garlic' }, limit: 10 } },
    { method: 'doc.delete', params: { id: 42 }, id: 3.5, line: 'doc.delete {"id":42} id=3.5', outcome: 'error -32602' },
    { method: 'x.purge', params: [1, 2], line: 'x.purge [1,2] id=1', outcome: 'error -32601' },
    { method: 'db.close', params: { name: 'notes' }, line: 'db.close {"name":"notes"} id=1', outcome: 'result' },
    // A line break, quotes and markup in the params: escaped as the JSON wrote them, on one line.
    {
        method: 'db.delete',
        params: { name: 'a\nb<script>"x"</script>\u2028' },
        line: 'db.delete {"name":"a\\\\nb<script>\\\\"x\\\\"</script>\\u{2028}"} id=1',
        outcome: 'result',
    },
    { method: 'server.exit', line: 'server.exit {} id=1', outcome: 'result' },
];

function envelope({ method, params, id = 1 }) {
    return JSON.stringify({ jsonrpc: '2.0', method, ...(params === undefined ? {} : { params }), id });
}

// The audit lines the service has written, their times left out.
function auditLines(service) {
    return service.stdout
        .split('\n')
        .filter((l) => l.includes(' INFO zarn_indexer_ui: audit '))
        .map((l) => l.replace(/^.* INFO zarn_indexer_ui: audit /, '').replace(/ \d+\.\d ms$/, ' N ms'));
}

// Waits until the service has logged the line of a last audited call, so that every line of
// the calls before it is in; gives the lines before it that are new since `from`.
async function linesSince(service, from, post) {
    const marker = `end.${Date.now()}`;
    await post(envelope({ method: marker }));
    const deadline = Date.now() + 10000;
    for (;;) {
        const lines = auditLines(service);
        const at = lines.findIndex((l, i) => i >= from && l.startsWith(`${marker} `));
        if (at >= 0) return lines.slice(from, at);
        assert.ok(Date.now() < deadline, `no line for ${marker}: ${lines.slice(from).join('\n')}`);
        await new Promise((r) => setTimeout(r, 10));
    }
}

// POSTs to a front's /indexer/rpc.
const poster = (origin, headers = {}) => async (body) => {
    const res = await fetch(`${origin}/indexer/rpc`, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body });
    assert.equal(res.status, 200);
    return res.json();
};

describe('audit lines', { timeout: 120000 }, () => {
    let home;
    let backend;
    let service;
    let users;
    before(async () => {
        home = makeTempDir('zarn-audit-');
        backend = await FakeBackend.start(backendSocketOf(home), { replies });
        service = await Service.start({ home });
        if (OPENSSL) {
            users = passwordFile(OPENSSL, home, PASSWORD, ['admin', ODD_USER]);
        }
    });
    after(async () => {
        await service?.stop();
        await backend?.stop();
        if (home) fs.rmSync(home, { recursive: true, force: true });
    });

    // nginx with the protected mount on its first port and the plain one on its second.
    function startFronts() {
        return startNginx({
            uiSocket: uiSocketOf(home),
            count: 2,
            edit: (name, text) => (name === 'zarn_indexer_ui.protected.conf' ? text.replaceAll(USERS, users) : text),
            servers: ([guarded, open], shipped) =>
                [
                    [guarded, 'zarn_indexer_ui.protected.conf'],
                    [open, 'zarn_indexer_ui.conf'],
                ]
                    .map(([port, file]) => `    server {\n        listen 127.0.0.1:${port};\n        include ${shipped(file)};\n    }`)
                    .join('\n'),
        });
    }

    test('nginx: one line for each call that changes or removes data or stops the server, naming who sent it', { skip: !OPENSSL && 'openssl is not installed' }, async () => {
        const fronts = await startFronts();
        try {
            const guarded = fronts.origin;
            const open = `http://127.0.0.1:${fronts.ports[1]}`;
            const from = auditLines(service).length;
            const post = poster(guarded, { ...basic('admin'), ...SPOOFED });
            for (const call of CALLS) await post(envelope(call));
            // An escape in the method's name hides nothing.
            await post('{"jsonrpc":"2.0","method":"db.\\u0064elete","params":{"name":"n"},"id":1}');
            await poster(guarded, basic(ODD_USER))(envelope({ method: 'db.delete', params: { name: 'x' } }));
            // Through the open mount, nobody is logged in, whatever the client claims.
            await poster(open, { ...SPOOFED, ...basic('root') })(envelope({ method: 'db.delete', params: { name: 'y' } }));

            const who = 'user=admin client=127.0.0.1';
            assert.deepEqual(await linesSince(service, from, post), [
                ...CALLS.filter((c) => c.line).map((c) => `${c.line} ${who} -> ${c.outcome} N ms`),
                `db.delete {"name":"n"} id=1 ${who} -> result N ms`,
                `db.delete {"name":"x"} id=1 user=${ODD_USER} client=127.0.0.1 -> result N ms`,
                'db.delete {"name":"y"} id=1 user=- client=127.0.0.1 -> result N ms',
            ]);
            // Each call reached the backend once, the unaudited ones too.
            assert.equal(backend.methods().filter((m) => m === 'doc.add').length, 1);

            // With the backend gone, the call that found it so.
            const down = auditLines(service).length;
            await backend.stop();
            try {
                await post(envelope({ method: 'server.exit' }));
                assert.deepEqual(await linesSince(service, down, post), [`server.exit {} id=1 ${who} -> backend unavailable N ms`]);
            } finally {
                backend = await FakeBackend.start(backendSocketOf(home), { replies });
            }
        } finally {
            await fronts.stop();
        }
    });

    // The service's parser refuses a control character in a header value; a Unicode line break
    // (U+2028, NEL), a tab and bytes that are not UTF-8 pass.
    test('straight to the socket: header values with line breaks, quotes, markup and bytes that are not UTF-8 stay on one escaped line', async () => {
        const from = auditLines(service).length;
        const body = envelope({ method: 'db.delete', params: { name: 'z' } });
        const head = [
            'POST /rpc HTTP/1.1',
            'Host: localhost',
            'Content-Type: application/json',
            `Content-Length: ${Buffer.byteLength(body)}`,
            `X-Remote-User: ${Buffer.from('ann\u2028INFO\u0085"root"\t<i>').toString('latin1')}\xff`,
            'X-Forwarded-For: <script>alert(1)</script>, 10.0.0.1',
            'Connection: close',
        ].join('\r\n');
        await rawExchange(service.socketPath, [Buffer.from(`${head}\r\n\r\n`, 'latin1'), Buffer.from(body)]);
        const post = (text) => rawExchange(service.socketPath, `POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`);
        assert.deepEqual(await linesSince(service, from, post), [
            'db.delete {"name":"z"} id=1 user=ann\\u{2028}INFO\\u{85}"root"\\t<i>\\xFF client=<script>alert(1)</script> -> result N ms',
        ]);
    });

    const caddy = findCaddy();
    test('Caddy: the protected site names the user it let in, the plain one nobody, and neither the address a client claims', { skip: !caddy && 'caddy is not installed' }, async () => {
        const hash = spawnSync(caddy, ['hash-password', '--plaintext', PASSWORD], { encoding: 'utf8' }).stdout.trim();
        const site = (file) => (port) => {
            const shipped = fs.readFileSync(path.join(repoRoot, 'deploy', 'caddy', file), 'utf8');
            const edited = shipped
                .replace('example.com {', `http://:${port} {\n\tbind 127.0.0.1`)
                .replace('/run/zarn_indexer_ui/zarn_indexer_ui.sock', uiSocketOf(home))
                .replace('REPLACE_WITH_THE_OUTPUT_OF_caddy_hash-password', hash);
            assert.notEqual(edited, shipped);
            return edited;
        };
        const guarded = await startCaddy({ site: site('Caddyfile.protected') });
        const open = await startCaddy({ site: site('Caddyfile') });
        try {
            const from = auditLines(service).length;
            await poster(guarded.origin, { ...basic('admin'), ...SPOOFED })(envelope({ method: 'db.delete', params: { name: 'c' } }));
            await poster(open.origin, { ...SPOOFED, ...basic('root') })(envelope({ method: 'db.delete', params: { name: 'd' } }));
            assert.deepEqual(await linesSince(service, from, poster(open.origin)), [
                'db.delete {"name":"c"} id=1 user=admin client=127.0.0.1 -> result N ms',
                'db.delete {"name":"d"} id=1 user=- client=127.0.0.1 -> result N ms',
            ]);
        } finally {
            await guarded.stop();
            await open.stop();
        }
    });
});
