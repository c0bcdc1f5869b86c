// The files operators deploy, tried for real: the nginx and Caddy snippets in
// front of the service and the demo backend, the systemd units and the man page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { Service, binaryPath, freePort, makeTempDir, passwordFile, repoRoot, request, runToEnd, sleep, terminate, uiSocketOf } from '../lib/harness.js';
import { DemoBackend, rpcCall, rpcExchange } from '../lib/demo.js';

const deploy = (...parts) => path.join(repoRoot, 'deploy', ...parts);
const read = (...parts) => fs.readFileSync(deploy(...parts), 'utf8');
const SYSTEM_SOCKET = '/run/zarn_indexer_ui/zarn_indexer_ui.sock';
// Where the package puts the nginx files, where the site example finds the
// operator's copy of the protected one, and the password file that one names.
const INSTALLED = '/usr/share/zarn_indexer_ui/nginx/';
const SNIPPETS = '/etc/nginx/snippets/';
const USERS = '/etc/nginx/zarn_indexer_ui.htpasswd';
// The service's own limit on a /rpc body, and its answer above it.
const BODY_LIMIT = 2097152;
const BODY_REFUSAL = 'Failed to buffer the request body: length limit exceeded';

function which(name, extra = []) {
    for (const dir of [...(process.env.PATH || '').split(':'), ...extra]) {
        const candidate = path.join(dir, name);
        if (fs.existsSync(candidate)) return candidate;
    }
    return undefined;
}

// A reverse proxy run in the foreground; `ready` resolves once its port answers
// /indexer/health and rejects when it exits first.
class Proxy {
    constructor(command, args, { port, env, headers = {}, probe }) {
        this.port = port;
        this.headers = headers;
        this.origin = `http://127.0.0.1:${port}`;
        this.probe = probe ?? (async () => (await fetch(`${this.origin}/indexer/health`, { headers: this.headers })).ok);
        this.output = '';
        this.child = spawn(command, args, { env: { PATH: process.env.PATH, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
        this.child.stdout.on('data', (d) => (this.output += d));
        this.child.stderr.on('data', (d) => (this.output += d));
        this.exited = new Promise((resolve) => this.child.on('close', resolve));
        this.done = false;
        this.exited.then(() => (this.done = true));
    }

    async ready(timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        while (Date.now() < deadline) {
            if (this.done) throw new Error(`proxy exited: ${this.output}`);
            try {
                if (await this.probe()) return;
            } catch {
                // not listening yet
            }
            await sleep(20);
        }
        throw new Error(`proxy not ready: ${this.output}`);
    }

    async stop() {
        if (this.done) return;
        await terminate(this.child, this.exited, { graceMs: 3000 });
    }
}

// What a mount under /indexer/ must do, whichever proxy does it.
async function checkMount(origin, headers = {}) {
    const fetch = (url, init = {}) => globalThis.fetch(url, { ...init, headers: { ...headers, ...init.headers } });
    const bare = await fetch(`${origin}/indexer`, { redirect: 'manual' });
    assert.ok([301, 308].includes(bare.status), `GET /indexer: ${bare.status}`);
    assert.match(bare.headers.get('location'), /^(http:\/\/127\.0\.0\.1:\d+)?\/indexer\/$/);

    const page = await fetch(`${origin}/indexer/`);
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /^text\/html/);
    assert.match(await page.text(), /window\.BASE_PATH="\/indexer"/);

    const health = await fetch(`${origin}/indexer/health`);
    assert.deepEqual(await health.json(), { status: 'ok' });

    const document = await fetch(`${origin}/indexer/openrpc.json`);
    assert.equal((await document.text()).length, 3899);

    const metrics = await fetch(`${origin}/indexer/metrics`);
    assert.equal(metrics.status, 200);
    assert.equal(metrics.headers.get('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
    assert.match(await metrics.text(), /^zarn_indexer_ui_http_requests_total\{route="health",code="200"\} \d+$/m);

    const rpc = await fetch(`${origin}/indexer/rpc`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ jsonrpc: '2.0', method: 'db.list', params: {}, id: 7 }),
    });
    const reply = await rpc.json();
    assert.equal(reply.id, 7);
    assert.deepEqual(
        reply.result.databases.map((db) => db.name),
        ['articles', 'recipes'],
    );

    // The prefix is removed on the way: the service itself says what it lacks.
    const missing = await fetch(`${origin}/indexer/nothing/here`);
    assert.equal(missing.status, 404);
    assert.equal(await missing.text(), 'Not found');
}

// A server.ping of exactly `size` bytes, padded with a member the service ignores.
function pingOfSize(size) {
    const head = `{"jsonrpc":"2.0","method":"server.ping","params":{},"id":${size},"pad":"`;
    return `${head}${'x'.repeat(size - head.length - 2)}"}`;
}

// Every body size gets an answer a JSON-RPC client can read: the backend's reply
// up to the service's limit, and above it the service's plain-text 413, which
// nginx gives in the service's stead. Caddy passes every body on, and the
// service refuses an oversized one before reading it all, which can cut off
// Caddy's upload (502): for Caddy only the accepted size is checked.
async function checkBodySizes(port, { headers = {}, refusals = true } = {}) {
    const cases = [
        { size: BODY_LIMIT, accepted: true },
        ...(refusals ? [{ size: BODY_LIMIT + 1 }, { size: 4 * BODY_LIMIT }] : []),
    ];
    for (const { size, accepted } of cases) {
        const response = await request(
            { host: '127.0.0.1', port },
            { method: 'POST', path: '/indexer/rpc', headers: { 'content-type': 'application/json', ...headers }, body: pingOfSize(size) },
        );
        if (accepted) {
            assert.equal(response.status, 200, `${size} bytes: ${response.body.slice(0, 200)}`);
            const reply = JSON.parse(response.body);
            assert.equal(reply.id, size);
            assert.equal(reply.result.status, 'ok');
        } else {
            assert.equal(response.status, 413, `${size} bytes`);
            assert.equal(response.header('content-type'), 'text/plain; charset=utf-8', `${size} bytes`);
            assert.equal(response.body, BODY_REFUSAL, `${size} bytes`);
        }
    }
}

const PASSWORD = 'correct horse';
const basic = (credentials) => ({ authorization: `Basic ${Buffer.from(credentials).toString('base64')}` });

// Who gets through a protected mount: on the listed port only a known user with
// the right password, on the unlisted one (whose allow-list lacks 127.0.0.1) nobody.
async function checkAccess(listed, unlisted) {
    const cases = [
        { who: 'no credentials', port: listed, status: 401 },
        { who: 'a wrong password', port: listed, credentials: 'admin:wrong', status: 401 },
        { who: 'an unknown user', port: listed, credentials: `eve:${PASSWORD}`, status: 401 },
        { who: 'the password', port: listed, credentials: `admin:${PASSWORD}`, status: 200 },
        { who: 'an address off the list, without credentials', port: unlisted, status: 403 },
        { who: 'an address off the list, with the password', port: unlisted, credentials: `admin:${PASSWORD}`, status: 403 },
    ];
    for (const { who, port, credentials, status } of cases) {
        const headers = { 'content-type': 'application/json', ...(credentials ? basic(credentials) : {}) };
        const response = await request(
            { host: '127.0.0.1', port },
            // A bcrypt check at Caddy's cost takes about a second of CPU; on a busy machine, more.
            { method: 'POST', path: '/indexer/rpc', headers, body: JSON.stringify({ jsonrpc: '2.0', method: 'db.list', params: {}, id: 3 }), idleMs: 60000 },
        );
        assert.equal(response.status, status, who);
        if (status === 200) assert.equal(JSON.parse(response.body).result.databases.length, 2, who);
        if (status === 401) assert.match(response.header('www-authenticate') ?? '', /^Basic realm=/, who);
    }
}

// The shipped nginx files copied into `dir`, each include pointed at the copies
// instead of where the package and the operator put them, and the upstream at
// `socket`. `write` adds a variant under another name the same way.
function nginxCopies(dir, socket) {
    const copies = path.join(dir, 'nginx');
    fs.mkdirSync(copies, { recursive: true });
    const write = (name, text) => {
        const file = path.join(copies, name);
        const local = text.replaceAll(INSTALLED, `${copies}/`).replaceAll(SNIPPETS, `${copies}/`);
        fs.writeFileSync(file, local.replace(`unix:${SYSTEM_SOCKET};`, `unix:${socket};`));
        return file;
    };
    for (const name of fs.readdirSync(deploy('nginx'))) write(name, read('nginx', name));
    return { file: (name) => path.join(copies, name), write };
}

// `text` with each [from, to] replaced, every one of which must be there.
function edited(text, replacements) {
    for (const [from, to] of replacements) {
        assert.ok(typeof from === 'string' ? text.includes(from) : from.test(text), `${from} in the shipped text`);
        text = typeof from === 'string' ? text.replaceAll(from, to) : text.replace(from, to);
    }
    return text;
}

// The main configuration of an nginx run as the current user: the upstream of
// `copies`, and `servers`, each a port and a file of location blocks or a file
// of whole server blocks.
function nginxConf(dir, copies, servers) {
    const userLine = process.getuid() === 0 ? `user ${os.userInfo().username};` : '';
    const blocks = servers.map(({ port, locations, include }) =>
        include
            ? `    include ${include};`
            : `    server {
        listen 127.0.0.1:${port};
        include ${locations};
        location / { return 404; }
    }`,
    );
    const file = path.join(dir, 'nginx.conf');
    fs.writeFileSync(
        file,
        `${userLine}
pid ${dir}/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path ${dir}/body;
    proxy_temp_path ${dir}/proxy;
    fastcgi_temp_path ${dir}/fastcgi;
    uwsgi_temp_path ${dir}/uwsgi;
    scgi_temp_path ${dir}/scgi;
    include ${copies.file('zarn_indexer_ui.upstream.conf')};
${blocks.join('\n')}
}
`,
    );
    return ['-p', dir, '-c', file, '-e', path.join(dir, 'error.log')];
}

// That nginx checked with nginx -t, which must find neither error nor warning, and started.
function startNginx(nginx, dir, copies, servers, options = {}) {
    const args = nginxConf(dir, copies, servers);
    const check = spawnSync(nginx, ['-t', ...args], { encoding: 'utf8' });
    assert.equal(check.status, 0, check.stderr);
    assert.doesNotMatch(check.stderr, /\[(warn|emerg|alert|crit)\]/);
    return new Proxy(nginx, [...args, '-g', 'daemon off;'], { port: servers[0].port, ...options });
}

// Caddy with `sites`, each the text of one site block, and no admin endpoint.
function startCaddy(caddy, dir, sites, options = {}) {
    const file = path.join(dir, 'Caddyfile');
    fs.writeFileSync(file, `{\n\tadmin off\n}\n\n${sites.join('\n')}`);
    return new Proxy(caddy, ['run', '--config', file, '--adapter', 'caddyfile'], {
        ...options,
        env: { HOME: dir, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir },
    });
}

// A shipped Caddy site block served on 127.0.0.1:`port`, for any host name, in
// front of `socket`.
function caddySite(file, port, socket) {
    const shipped = read('caddy', file);
    const site = shipped.replace('example.com {', `http://:${port} {\n\tbind 127.0.0.1`).replace(SYSTEM_SOCKET, socket);
    assert.notEqual(site, shipped);
    return site;
}

// A protected variant whose allow-list holds only 192.0.2.1, so that the
// tests' own address is off it: nginx's allow lines, or Caddy's remote_ip list.
function offTheList(text) {
    const only = text
        .replace(/^ *allow .*;\n/gm, '')
        .replace('deny all;', 'allow 192.0.2.1;\n    deny all;')
        .replace(/not remote_ip .*/, 'not remote_ip 192.0.2.1');
    assert.notEqual(only, text);
    return only;
}

// One request over http or https to 127.0.0.1:`port` for the host example.com;
// the body as the bytes that came, never decompressed.
function exchange(port, { tls = false, ca, method = 'GET', path: target, headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
        const options = { host: '127.0.0.1', port, method, path: target, agent: false, headers: { host: 'example.com', ...headers } };
        const req = (tls ? https : http).request(tls ? { ...options, servername: 'example.com', ca } : options, (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
            res.on('error', reject);
        });
        req.on('error', reject);
        req.end(body);
    });
}

// The page and the discovery document come gzipped to a client that takes it,
// as the same bytes, and whole to one that does not; also through another
// proxy in front (a Via header).
async function checkCompressed(port, headers = {}) {
    for (const target of ['/indexer/', '/indexer/openrpc.json']) {
        const whole = await exchange(port, { path: target, headers });
        assert.equal(whole.status, 200, target);
        assert.equal(whole.headers['content-encoding'], undefined, target);
        const packed = await exchange(port, { path: target, headers: { ...headers, 'accept-encoding': 'gzip', via: '1.1 edge' } });
        assert.equal(packed.headers['content-encoding'], 'gzip', target);
        assert.match(packed.headers.vary ?? '', /accept-encoding/i, target);
        assert.ok(zlib.gunzipSync(packed.body).equals(whole.body), `${target}: the same bytes`);
        assert.ok(packed.body.length < whole.body.length / 2, `${target}: ${packed.body.length} of ${whole.body.length} bytes`);
    }
}

// A self-signed certificate for example.com, and its key.
function selfSigned(openssl, dir) {
    const [certificate, key] = [path.join(dir, 'example.com.pem'), path.join(dir, 'example.com.key')];
    const args = ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2'];
    const made = spawnSync(openssl, [...args, '-subj', '/CN=example.com', '-addext', 'subjectAltName=DNS:example.com', '-keyout', key, '-out', certificate], {
        encoding: 'utf8',
    });
    assert.equal(made.status, 0, made.stderr);
    return { certificate, key };
}

describe('reverse-proxy snippets in front of the service', () => {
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

    const nginx = which('nginx', ['/usr/sbin']);
    test('nginx: the location block and the upstream mount the service under /indexer/, for bodies of any size, compressed', { skip: !nginx && 'nginx is not installed' }, async () => {
        const dir = makeTempDir('zarn-deploy-nginx-');
        const copies = nginxCopies(dir, service.socketPath);
        const port = await freePort();
        const proxy = startNginx(nginx, dir, copies, [{ port, locations: copies.file('zarn_indexer_ui.conf') }]);
        try {
            await proxy.ready();
            await checkMount(proxy.origin);
            await checkBodySizes(port);
            await checkCompressed(port);
        } finally {
            await proxy.stop();
        }
    });

    test('nginx: the protected variant is the plain mount plus access control, both with one shared location block', () => {
        const directives = (text) => text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
        const shipped = read('nginx', 'zarn_indexer_ui.protected.conf');
        // Before the address and the password: the password file is there.
        const fileCheck = shipped.match(/^ *if \(!-f (\S+)\) \{\n *return 403;\n *\}\n/m);
        assert.ok(fileCheck, 'a check that refuses while the password file is missing');
        assert.equal(fileCheck[1], USERS);
        const access = /^(satisfy|allow|deny|auth_basic|auth_basic_user_file|proxy_set_header Authorization|proxy_set_header X-Remote-User) /;
        const protectedOnes = directives(shipped.replace(fileCheck[0], ''));
        const plain = directives(read('nginx', 'zarn_indexer_ui.conf'));
        // Each names the user the service logs: the one let in, or nobody.
        assert.ok(protectedOnes.includes('proxy_set_header X-Remote-User $remote_user;'));
        assert.ok(plain.includes('proxy_set_header X-Remote-User "";'));
        assert.deepEqual(protectedOnes.filter((line) => !access.test(line)), plain.filter((line) => !access.test(line)));
        for (const line of ['satisfy all;', 'deny all;', `auth_basic_user_file ${USERS};`]) {
            assert.ok(protectedOnes.includes(line), line);
        }
        assert.ok(plain.includes(`include ${INSTALLED}zarn_indexer_ui.location.conf;`));
        assert.ok(directives(read('nginx', 'zarn_indexer_ui.location.conf')).includes('proxy_pass http://zarn_indexer_ui/;'));
    });

    test('Prometheus: the scrape job asks the protected mount for /metrics, over HTTPS, with a password', () => {
        const job = read('prometheus', 'zarn_indexer_ui.scrape.yml');
        const setting = (name) => job.match(new RegExp(`^ +${name}: (.+)$`, 'm'))?.[1];
        assert.ok(read('nginx', 'zarn_indexer_ui.protected.conf').includes('location /indexer/ {'));
        assert.equal(setting('metrics_path'), '/indexer/metrics');
        assert.equal(setting('scheme'), 'https');
        assert.match(job, /^ +basic_auth:\n +username: \S+\n +password_file: \/\S+$/m);
    });

    const openssl = which('openssl');
    test('nginx: the protected variant lets in only listed addresses with a password, and nobody before the password file exists', { skip: (!nginx && 'nginx is not installed') || (!openssl && 'openssl is not installed') }, async () => {
        const dir = makeTempDir('zarn-deploy-nginx-protected-');
        const users = passwordFile(openssl, dir, PASSWORD);
        const missing = path.join(dir, 'htpasswd-to-come');
        const copies = nginxCopies(dir, service.socketPath);
        const shipped = read('nginx', 'zarn_indexer_ui.protected.conf');
        const withUsers = edited(shipped, [[USERS, users]]);
        // What the allow-list's comment advises behind a proxy on this host: no
        // loopback addresses, and the client's address from the proxy's header.
        const realIp = shipped.split('\n').map((line) => line.match(/^ *# +((?:set_real_ip_from|real_ip_header) \S+;)$/)?.[1]).filter(Boolean);
        assert.ok(realIp.includes('real_ip_header X-Forwarded-For;') && realIp.includes('set_real_ip_from 127.0.0.1;'), realIp.join('\n'));
        const behindProxy = `${realIp.join('\n')}\n${edited(withUsers, [[/^ *allow 127\.0\.0\.1;\n *allow ::1;\n/m, '']])}`;
        const [listed, unlisted, notYet, proxied, asShipped] = await Promise.all(Array.from({ length: 5 }, freePort));
        const proxy = startNginx(
            nginx,
            dir,
            copies,
            [
                { port: listed, locations: copies.write('listed.conf', withUsers) },
                { port: unlisted, locations: copies.write('unlisted.conf', offTheList(withUsers)) },
                { port: notYet, locations: copies.write('not-yet.conf', edited(shipped, [[USERS, missing]])) },
                { port: proxied, locations: copies.write('behind-a-proxy.conf', behindProxy) },
                { port: asShipped, locations: copies.file('zarn_indexer_ui.protected.conf') },
            ],
            { headers: basic(`admin:${PASSWORD}`) },
        );
        try {
            await proxy.ready();
            await checkAccess(listed, unlisted);
            await checkMount(proxy.origin, basic(`admin:${PASSWORD}`));
            await checkBodySizes(listed, { headers: basic(`admin:${PASSWORD}`) });

            // Until the operator makes the password file, nobody gets through,
            // whether asked for a password or not; once it is there, no reload is needed.
            const health = (port, headers = {}) => request({ host: '127.0.0.1', port }, { path: '/indexer/health', headers });
            const ports = [notYet, ...(fs.existsSync(USERS) ? [] : [asShipped])];
            for (const port of ports) {
                assert.equal((await health(port)).status, 403, `${port}: without credentials`);
                assert.equal((await health(port, basic(`admin:${PASSWORD}`))).status, 403, `${port}: with the password`);
            }
            fs.copyFileSync(users, missing);
            assert.equal((await health(notYet)).status, 401);
            assert.equal((await health(notYet, basic(`admin:${PASSWORD}`))).status, 200);

            // Behind a proxy on this host, the address that counts is the one it passes on.
            const cases = [
                { who: 'a listed client', forwarded: '192.0.2.44', status: 200 },
                { who: 'a client off the list', forwarded: '198.51.100.7', status: 403 },
                { who: 'the proxy itself', status: 403 },
            ];
            for (const { who, forwarded, status } of cases) {
                const headers = { ...basic(`admin:${PASSWORD}`), ...(forwarded ? { 'x-forwarded-for': forwarded } : {}) };
                assert.equal((await health(proxied, headers)).status, status, who);
            }
        } finally {
            await proxy.stop();
        }
    });

    test('nginx: the HTTPS site sends plain HTTP on to HTTPS and serves the protected mount there', { skip: (!nginx && 'nginx is not installed') || (!openssl && 'openssl is not installed') }, async () => {
        const dir = makeTempDir('zarn-deploy-nginx-site-');
        const { certificate, key } = selfSigned(openssl, dir);
        const users = passwordFile(openssl, dir, PASSWORD);
        const copies = nginxCopies(dir, service.socketPath);
        const withUsers = edited(read('nginx', 'zarn_indexer_ui.protected.conf'), [[USERS, users]]);
        const listedSnippet = copies.write('protected-listed.conf', withUsers);
        const unlistedSnippet = copies.write('protected-unlisted.conf', offTheList(withUsers));
        // The site as an operator fills it in, on loopback ports.
        const site = (name, plainPort, tlsPort, snippet) =>
            copies.write(
                name,
                edited(read('nginx', 'zarn_indexer_ui.site.conf'), [
                    ['listen 80;', `listen 127.0.0.1:${plainPort};`],
                    ['listen 443 ssl;', `listen 127.0.0.1:${tlsPort} ssl;`],
                    [/^ *listen \[::\]:80;\n/m, ''],
                    [/^ *listen \[::\]:443 ssl;\n/m, ''],
                    ['/etc/ssl/certs/example.com.pem', certificate],
                    ['/etc/ssl/private/example.com.key', key],
                    [`${SNIPPETS}zarn_indexer_ui.protected.conf`, snippet],
                ]),
            );
        const [plainPort, tlsPort, plainUnlisted, tlsUnlisted] = await Promise.all(Array.from({ length: 4 }, freePort));
        const proxy = startNginx(nginx, dir, copies, [
            { port: plainPort, include: site('site.conf', plainPort, tlsPort, listedSnippet) },
            { include: site('site-unlisted.conf', plainUnlisted, tlsUnlisted, unlistedSnippet) },
        ], { probe: async () => (await exchange(plainPort, { path: '/' })).status === 301 });
        const ca = fs.readFileSync(certificate);
        const overTls = (options) => exchange(tlsPort, { tls: true, ca, ...options });
        try {
            await proxy.ready();
            // Over plain HTTP, nothing but the way to HTTPS: no password asked, nothing passed on.
            for (const target of ['/indexer/', '/indexer/rpc?x=1']) {
                for (const headers of [{}, basic(`admin:${PASSWORD}`)]) {
                    const moved = await exchange(plainPort, { path: target, headers });
                    assert.equal(moved.status, 301, target);
                    assert.equal(moved.headers.location, `https://example.com${target}`);
                    assert.equal(moved.headers['www-authenticate'], undefined);
                }
            }

            const page = await overTls({ path: '/indexer/', headers: basic(`admin:${PASSWORD}`) });
            assert.equal(page.status, 200);
            assert.match(page.body.toString(), /window\.BASE_PATH="\/indexer"/);
            const rpc = await overTls({
                method: 'POST',
                path: '/indexer/rpc',
                headers: { ...basic(`admin:${PASSWORD}`), 'content-type': 'application/json' },
                body: JSON.stringify({ jsonrpc: '2.0', method: 'db.list', params: {}, id: 5 }),
            });
            assert.equal(JSON.parse(rpc.body).result.databases.length, 2);
            for (const [who, headers] of [['no credentials', {}], ['a wrong password', basic('admin:wrong')]]) {
                const refused = await overTls({ path: '/indexer/', headers });
                assert.equal(refused.status, 401, who);
                assert.match(refused.headers['www-authenticate'] ?? '', /^Basic realm=/, who);
            }
            const offList = await exchange(tlsUnlisted, { tls: true, ca, path: '/indexer/', headers: basic(`admin:${PASSWORD}`) });
            assert.equal(offList.status, 403);
            assert.equal((await overTls({ path: '/elsewhere' })).status, 404);
        } finally {
            await proxy.stop();
        }
    });

    test('nginx: the snippets as shipped pass nginx -t once their includes are where the package puts them', { skip: !nginx && 'nginx is not installed' }, () => {
        for (const locations of ['zarn_indexer_ui.conf', 'zarn_indexer_ui.protected.conf']) {
            const dir = makeTempDir('zarn-deploy-nginx-t-');
            const copies = nginxCopies(dir, SYSTEM_SOCKET);
            const result = spawnSync(nginx, ['-t', ...nginxConf(dir, copies, [{ port: 1, locations: copies.file(locations) }])], { encoding: 'utf8' });
            assert.equal(result.status, 0, `${locations}: ${result.stderr}`);
            assert.match(result.stderr, /test is successful/);
            assert.doesNotMatch(result.stderr, /\[warn\]/, locations);
        }
    });

    // scripts/install-deps.sh unpacks Debian's caddy under build/tools without installing its service.
    const caddy = which('caddy', [path.join(repoRoot, 'build', 'tools', 'caddy', 'usr', 'bin')]);
    test('Caddy: the site block mounts the service under /indexer/ and passes the largest body the service takes', { skip: !caddy && 'caddy is not installed' }, async () => {
        const dir = makeTempDir('zarn-deploy-caddy-');
        const port = await freePort();
        const proxy = startCaddy(caddy, dir, [caddySite('Caddyfile', port, service.socketPath)], { port });
        try {
            await proxy.ready();
            await checkMount(proxy.origin);
            await checkBodySizes(port, { refusals: false });
            await checkCompressed(port);
        } finally {
            await proxy.stop();
        }
    });

    test('Caddy: the protected site block lets in only listed addresses with a password', { skip: !caddy && 'caddy is not installed' }, async () => {
        const dir = makeTempDir('zarn-deploy-caddy-protected-');
        const [listed, unlisted] = [await freePort(), await freePort()];
        const site = (port) => caddySite('Caddyfile.protected', port, service.socketPath);
        // As shipped, with its placeholder, Caddy refuses the block rather than let anybody in.
        fs.writeFileSync(path.join(dir, 'shipped'), site(listed));
        const refused = spawnSync(caddy, ['validate', '--config', path.join(dir, 'shipped'), '--adapter', 'caddyfile'], {
            encoding: 'utf8',
            env: { PATH: process.env.PATH, HOME: dir, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir },
        });
        assert.notEqual(refused.status, 0);
        assert.match(refused.stderr, /password/);

        const hash = spawnSync(caddy, ['hash-password', '--plaintext', PASSWORD], { encoding: 'utf8' }).stdout.trim();
        assert.match(hash, /^\$2a\$/);
        const withHash = (site) => {
            const replaced = site.replace('REPLACE_WITH_THE_OUTPUT_OF_caddy_hash-password', hash);
            assert.notEqual(replaced, site);
            return replaced;
        };
        const proxy = startCaddy(caddy, dir, [withHash(site(listed)), withHash(offTheList(site(unlisted)))], {
            port: listed,
            headers: basic(`admin:${PASSWORD}`),
        });
        try {
            await proxy.ready();
            await checkAccess(listed, unlisted);
            await checkMount(proxy.origin, basic(`admin:${PASSWORD}`));
            await checkCompressed(listed, basic(`admin:${PASSWORD}`));
        } finally {
            await proxy.stop();
        }
    });
});

// The unit as a file that systemd-analyze may check: ExecStart names the binary
// under test, since verify wants it to exist.
function unitCopy(text) {
    const file = path.join(makeTempDir('zarn-unit-'), 'zarn_indexer_ui.service');
    fs.writeFileSync(file, text.replaceAll('/usr/bin/zarn_indexer_ui', binaryPath));
    return file;
}

// The system calls a unit's SystemCallFilter= lines leave: the first line
// allows (with @default, which systemd adds to an allow-list), each ~line takes
// away. Groups are expanded as this machine's systemd defines them.
function allowedCalls(analyze, unitText) {
    const groups = new Map();
    let current;
    for (const line of spawnSync(analyze, ['syscall-filter'], { encoding: 'utf8' }).stdout.split('\n')) {
        if (line.startsWith('@')) groups.set((current = line.trim()), []);
        else if (current && /^\s+[@a-z]/.test(line)) groups.get(current).push(line.trim());
    }
    const expand = (name) => {
        if (!name.startsWith('@')) return [name];
        assert.ok(groups.has(name), `group ${name}`);
        return groups.get(name).flatMap(expand);
    };
    const lines = [...unitText.matchAll(/^SystemCallFilter=(.*)$/gm)].map((m) => m[1].trim());
    assert.ok(lines.length > 0 && !lines[0].startsWith('~'), 'the first filter is an allow-list');
    const allowed = new Set(['@default', ...lines[0].split(/\s+/)].flatMap(expand));
    for (const line of lines.slice(1)) {
        assert.ok(line.startsWith('~'), line);
        for (const name of line.slice(1).trim().split(/\s+/).flatMap(expand)) allowed.delete(name);
    }
    return allowed;
}

// The service run under `wrapper` (a command line that it ends) with the
// backend of `home`, once its socket answers.
async function startWrapped(wrapper, home) {
    const child = spawn(wrapper[0], [...wrapper.slice(1), binaryPath], {
        env: { PATH: process.env.PATH, HOME: home, NO_COLOR: '1' },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, output })));
    const deadline = Date.now() + 10000;
    for (;;) {
        if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${wrapper[0]} exited: ${output}`);
        try {
            if ((await request(uiSocketOf(home), { path: '/health' })).status === 200) return { child, exited };
        } catch {
            // not listening yet
        }
        if (Date.now() > deadline) throw new Error(`service not listening under ${wrapper[0]}: ${output}`);
        await sleep(20);
    }
}

describe('systemd units', () => {
    const units = [
        { name: 'system', file: ['systemd', 'zarn_indexer_ui.service'] },
        { name: 'user', file: ['systemd', 'user', 'zarn_indexer_ui.service'] },
    ];
    const analyze = which('systemd-analyze');

    for (const unit of units) {
        test(`the ${unit.name} unit passes systemd-analyze verify`, { skip: !analyze && 'systemd-analyze is not installed' }, () => {
            const result = spawnSync(analyze, ['verify', '--man=no', unitCopy(read(...unit.file))], { encoding: 'utf8' });
            assert.equal(result.status, 0, result.stderr);
            assert.equal(result.stderr.trim(), '', 'no warning about the unit');
        });
    }

    test('systemd-analyze security rates the system unit 2.0 or less', { skip: !analyze && 'systemd-analyze is not installed' }, (t) => {
        const result = spawnSync(analyze, ['security', '--offline=yes', unitCopy(read('systemd', 'zarn_indexer_ui.service'))], { encoding: 'utf8' });
        if (/unrecognized option|invalid option/.test(result.stderr)) return t.skip('this systemd-analyze has no --offline (systemd 252 or later has)');
        const rating = result.stdout.match(/Overall exposure level for \S+: (\d+\.\d+)/);
        assert.ok(rating, `${result.stdout}${result.stderr}`);
        const exposed = result.stdout.split('\n').filter((line) => line.startsWith('✗'));
        assert.ok(Number(rating[1]) <= 2.0, `exposure ${rating[1]}:\n${exposed.join('\n')}`);
    });

    // A call outside the filter fails with EPERM in production: every path of a
    // run, from the first request to the orderly stop, must keep inside it.
    const strace = which('strace', ['/usr/bin']);
    test('a run of the service keeps to the system calls and address families that both units leave it', { skip: (!analyze && 'systemd-analyze is not installed') || (!strace && 'strace is not installed') }, async (t) => {
        if (spawnSync(strace, ['-qq', '-o', '/dev/null', 'true']).status !== 0) return t.skip('strace cannot trace here (ptrace not permitted)');
        const demo = await DemoBackend.start();
        const trace = path.join(makeTempDir('zarn-strace-'), 'trace');
        let run;
        try {
            run = await startWrapped([strace, '-f', '-qq', '-o', trace], demo.home);
            const socket = uiSocketOf(demo.home);
            for (const target of ['/', '/health', '/openrpc.json', '/nothing']) await request(socket, { path: target });
            assert.equal((await rpcCall(socket, 'db.list')).result.databases.length, 2);
            const tooLarge = await request(socket, { method: 'POST', path: '/rpc', headers: { 'content-type': 'application/json' }, body: pingOfSize(BODY_LIMIT + 1) });
            assert.equal(tooLarge.status, 413);
            assert.equal((await rpcExchange(socket, '', {}, { envelope: '{' })).reply.error.code, -32700);
            await demo.stop();
            assert.equal((await rpcCall(socket, 'db.list')).error.code, -32000);
            // strace would only detach on SIGTERM: the signal goes to the service, the first pid traced.
            process.kill(Number(fs.readFileSync(trace, 'utf8').match(/^\d+/)[0]), 'SIGTERM');
            assert.equal((await run.exited).code, 0);
        } finally {
            await demo.stop();
            run?.child.kill('SIGKILL');
        }

        const calls = new Set();
        const families = new Set();
        const writableCode = [];
        for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
            const call = line.match(/^\d+\s+([a-z0-9_]+)\((.*)/);
            if (!call) continue;
            const [, name, args] = call;
            calls.add(name);
            if (name === 'socket') families.add(args.split(',')[0]);
            // What MemoryDenyWriteExecute= refuses: writable and executable
            // mappings, and making memory executable afterwards.
            const exec = /PROT_EXEC/.test(args);
            if ((name === 'mmap' && exec && /PROT_WRITE/.test(args)) || (/^(pkey_)?mprotect$/.test(name) && exec)) writableCode.push(line);
        }
        assert.ok(calls.has('accept4') || calls.has('accept'), 'the trace covers the run');
        for (const unit of units) {
            const text = read(...unit.file);
            const allowed = allowedCalls(analyze, text);
            assert.deepEqual([...calls].filter((name) => !allowed.has(name)), [], `calls outside the ${unit.name} unit's filter`);
            const allowedFamilies = text.match(/^RestrictAddressFamilies=(.*)$/m)[1].split(/\s+/);
            assert.deepEqual([...families].filter((family) => !allowedFamilies.includes(family)), [], `address families outside the ${unit.name} unit's`);
            if (/^MemoryDenyWriteExecute=yes$/m.test(text)) assert.deepEqual(writableCode, [], `${unit.name} unit`);
        }
    });

    // Sockets in the file system are found through the file system, whatever
    // the network namespace; so PrivateNetwork= leaves the service its own
    // socket, the backend's and the notify socket, and cuts off all else.
    const unshare = which('unshare', ['/usr/bin']);
    test('in a network namespace of its own, as the system unit gives it, the service serves its socket and reaches the backend', { skip: !unshare && 'unshare is not installed' }, async (t) => {
        assert.match(read('systemd', 'zarn_indexer_ui.service'), /^PrivateNetwork=yes$/m);
        const wrapper = [[unshare, '--net'], [unshare, '--user', '--map-root-user', '--net']].find(
            (candidate) => spawnSync(candidate[0], [...candidate.slice(1), 'true']).status === 0,
        );
        if (!wrapper) return t.skip('no network namespace can be made here (needs root or user namespaces)');
        const demo = await DemoBackend.start();
        let run;
        try {
            // unshare executes the service in its own place, so the signal reaches it.
            run = await startWrapped(wrapper, demo.home);
            assert.equal((await rpcCall(uiSocketOf(demo.home), 'db.list')).result.databases.length, 2);
            run.child.kill('SIGTERM');
            assert.equal((await run.exited).code, 0);
        } finally {
            run?.child.kill('SIGKILL');
            await demo.stop();
        }
    });

    test('the units wait for readiness, and the system unit binds where the snippets look', () => {
        const system = read('systemd', 'zarn_indexer_ui.service');
        const user = read('systemd', 'user', 'zarn_indexer_ui.service');
        for (const text of [system, user]) {
            assert.match(text, /^Type=notify$/m);
            assert.match(text, /^Restart=on-failure$/m);
        }
        const execStart = system.match(/^ExecStart=(.*)$/m)[1].split(' ');
        assert.deepEqual(execStart, ['/usr/bin/zarn_indexer_ui', '--bind', SYSTEM_SOCKET]);
        assert.equal(system.match(/^RuntimeDirectory=(.*)$/m)[1], path.basename(path.dirname(SYSTEM_SOCKET)));
        assert.match(system, /^User=zarn_indexer_ui$/m);
        // Owner and group may connect (the proxy's group), others may not.
        assert.match(system, /^UMask=0007$/m);
        assert.match(system, /^Group=www-data$/m);
        assert.ok(read('nginx', 'zarn_indexer_ui.upstream.conf').includes(`unix:${SYSTEM_SOCKET};`));
        assert.ok(read('caddy', 'Caddyfile').includes(`unix/${SYSTEM_SOCKET}`));
        assert.match(user, /^ExecStart=\/usr\/bin\/zarn_indexer_ui$/m);
    });
});

describe('man page', () => {
    const groff = which('groff');
    const source = deploy('man', 'zarn_indexer_ui.1');

    test('formats without warnings', { skip: !groff && 'groff is not installed' }, () => {
        const result = spawnSync(groff, ['-man', '-ww', '-z', source], { encoding: 'utf8' });
        assert.equal(result.status, 0);
        assert.equal(result.stderr, '');
    });

    // The page as man shows it, and one of its sections.
    const rendered = () => spawnSync(groff, ['-man', '-Tutf8', '-P', '-cbou', source], { encoding: 'utf8' }).stdout;
    const sectionOf = (text, name) => {
        const start = text.indexOf(`\n${name}\n`);
        assert.ok(start >= 0, `section ${name}`);
        const rest = text.slice(start + name.length + 2);
        const end = rest.search(/\n[A-Z][A-Z ]+\n/);
        return end < 0 ? rest : rest.slice(0, end);
    };

    test('covers the options, the environment, the exit statuses, the files, the signals and security', { skip: !groff && 'groff is not installed' }, async () => {
        const text = rendered();
        const section = (name) => sectionOf(text, name);
        const { stdout: version } = await runToEnd(['--version']);
        assert.ok(text.includes(version.trim()), `the page names ${version.trim()}`);

        // Every option that --help lists.
        const { stdout: help } = await runToEnd(['--help']);
        const options = section('OPTIONS');
        for (const option of help.match(/--?[a-zA-Z]+/g)) assert.ok(options.includes(option), `option ${option}`);

        const environment = section('ENVIRONMENT');
        for (const name of ['ZARN_INDEXER_UI_BIND', 'HOME', 'ZARN_INDEXER_UI_LOG', 'NO_COLOR', 'NOTIFY_SOCKET']) {
            assert.ok(environment.includes(name), `variable ${name}`);
        }
        const statuses = section('EXIT STATUS');
        for (const status of ['0', '1', '2', '101']) assert.match(statuses, new RegExp(`^\\s+${status}\\s`, 'm'), `status ${status}`);
        const files = section('FILES');
        for (const file of ['zarn_indexer_ui.sock', 'zarn_indexer_server.sock', SYSTEM_SOCKET]) assert.ok(files.includes(file), `file ${file}`);
        const signals = section('SIGNALS');
        for (const signal of ['SIGINT', 'SIGTERM', 'SIGPIPE']) assert.ok(signals.includes(signal), `signal ${signal}`);
        // The warning names what is at stake and the shipped blocks that guard it.
        const security = section('SECURITY');
        for (const method of ['server.exit', 'db.delete']) assert.ok(security.includes(method), `security: ${method}`);
        for (const file of [['nginx', 'zarn_indexer_ui.protected.conf'], ['caddy', 'Caddyfile.protected']]) {
            assert.ok(security.includes(file[1]) && fs.existsSync(deploy(...file)), `security: ${file[1]}`);
        }
    });
    // An operator who follows either one sets HOME and the groups before the first start, and
    // ends up behind the password and the allow-list that SECURITY asks for.
    test('agrees with the README on the order of the set-up steps, and puts the mount behind the protected snippet', { skip: !groff && 'groff is not installed' }, () => {
        const readme = fs.readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
        const operators = readme.slice(readme.indexOf('\n## Operators\n'), readme.indexOf('\n## Development\n'));
        const examples = sectionOf(rendered(), 'EXAMPLES');
        for (const [name, text] of [['README', operators], ['man page', examples]]) {
            const edit = text.indexOf('systemctl edit zarn_indexer_ui');
            const start = text.indexOf('systemctl enable --now zarn_indexer_ui');
            assert.ok(edit >= 0 && start > edit, `${name}: systemctl edit before systemctl enable --now`);
            for (const setting of ['Environment=HOME=', 'SupplementaryGroups=']) assert.ok(text.slice(edit, start).includes(setting), `${name}: ${setting}`);
            const mount = text.indexOf(`include ${SNIPPETS}zarn_indexer_ui.protected.conf;`);
            assert.ok(mount > start, `${name}: the protected snippet, after the service starts`);
            assert.ok(text.indexOf('cp /usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.protected.conf /etc/nginx/snippets/') > start, `${name}: the copy it includes`);
        }
        assert.doesNotMatch(examples, /include \S*\/zarn_indexer_ui\.conf;/, 'no unprotected mount in the example');
    });
});
