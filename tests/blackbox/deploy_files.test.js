// The files operators deploy, tried for real: the nginx and Caddy snippets in
// front of the service and the demo backend, the systemd units and the man page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Service, binaryPath, makeTempDir, repoRoot, runToEnd, sleep } from '../lib/harness.js';
import { DemoBackend } from '../lib/demo.js';

const deploy = (...parts) => path.join(repoRoot, 'deploy', ...parts);
const read = (...parts) => fs.readFileSync(deploy(...parts), 'utf8');
const SYSTEM_SOCKET = '/run/zarn_indexer_ui/zarn_indexer_ui.sock';

function which(name, extra = []) {
    for (const dir of [...(process.env.PATH || '').split(':'), ...extra]) {
        const candidate = path.join(dir, name);
        if (fs.existsSync(candidate)) return candidate;
    }
    return undefined;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// A reverse proxy run in the foreground; `ready` resolves once its port answers
// /indexer/health and rejects when it exits first.
class Proxy {
    constructor(command, args, { port, env }) {
        this.port = port;
        this.origin = `http://127.0.0.1:${port}`;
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
                const res = await fetch(`${this.origin}/indexer/health`);
                if (res.ok) return;
            } catch {
                // not listening yet
            }
            await sleep(20);
        }
        throw new Error(`proxy not ready: ${this.output}`);
    }

    async stop() {
        if (this.done) return;
        this.child.kill('SIGTERM');
        const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
        await this.exited;
        clearTimeout(timer);
    }
}

// What a mount under /indexer/ must do, whichever proxy does it.
async function checkMount(origin) {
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
    test('nginx: the location block and the upstream mount the service under /indexer/', { skip: !nginx && 'nginx is not installed' }, async () => {
        const dir = makeTempDir('zarn-deploy-nginx-');
        const port = await freePort();
        fs.writeFileSync(path.join(dir, 'upstream.conf'), read('nginx', 'zarn_indexer_ui.upstream.conf').replace(SYSTEM_SOCKET, service.socketPath));
        const userLine = process.getuid() === 0 ? `user ${os.userInfo().username};` : '';
        fs.writeFileSync(
            path.join(dir, 'nginx.conf'),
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
    include ${dir}/upstream.conf;
    server {
        listen 127.0.0.1:${port};
        include ${deploy('nginx', 'zarn_indexer_ui.conf')};
        location / { return 404; }
    }
}
`,
        );
        const proxy = new Proxy(nginx, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log'), '-g', 'daemon off;'], { port });
        try {
            await proxy.ready();
            await checkMount(proxy.origin);
        } finally {
            await proxy.stop();
        }
    });

    test('nginx: the snippets as shipped pass nginx -t', { skip: !nginx && 'nginx is not installed' }, () => {
        const dir = makeTempDir('zarn-deploy-nginx-t-');
        fs.writeFileSync(
            path.join(dir, 'nginx.conf'),
            `pid ${dir}/nginx.pid;
events {}
http {
    include ${deploy('nginx', 'zarn_indexer_ui.upstream.conf')};
    server { listen 127.0.0.1:1; include ${deploy('nginx', 'zarn_indexer_ui.conf')}; }
}
`,
        );
        const result = spawnSync(nginx, ['-t', '-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')], { encoding: 'utf8' });
        assert.equal(result.status, 0, result.stderr);
        assert.match(result.stderr, /test is successful/);
    });

    // scripts/install-deps.sh unpacks Debian's caddy under build/tools without installing its service.
    const caddy = which('caddy', [path.join(repoRoot, 'build', 'tools', 'caddy', 'usr', 'bin')]);
    test('Caddy: the site block mounts the service under /indexer/', { skip: !caddy && 'caddy is not installed' }, async () => {
        const dir = makeTempDir('zarn-deploy-caddy-');
        const port = await freePort();
        const site = read('caddy', 'Caddyfile')
            .replace('example.com {', `http://127.0.0.1:${port} {`)
            .replace(SYSTEM_SOCKET, service.socketPath);
        assert.notEqual(site, read('caddy', 'Caddyfile'));
        const file = path.join(dir, 'Caddyfile');
        fs.writeFileSync(file, `{\n\tadmin off\n}\n\n${site}`);
        const proxy = new Proxy(caddy, ['run', '--config', file, '--adapter', 'caddyfile'], {
            port,
            env: { HOME: dir, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir },
        });
        try {
            await proxy.ready();
            await checkMount(proxy.origin);
        } finally {
            await proxy.stop();
        }
    });
});

describe('systemd units', () => {
    const units = [
        { name: 'system', file: ['systemd', 'zarn_indexer_ui.service'] },
        { name: 'user', file: ['systemd', 'user', 'zarn_indexer_ui.service'] },
    ];
    const analyze = which('systemd-analyze');

    for (const unit of units) {
        test(`the ${unit.name} unit passes systemd-analyze verify`, { skip: !analyze && 'systemd-analyze is not installed' }, () => {
            // verify checks that ExecStart exists: point it at the binary under test.
            const dir = makeTempDir('zarn-unit-');
            const text = read(...unit.file).replaceAll('/usr/bin/zarn_indexer_ui', binaryPath);
            fs.writeFileSync(path.join(dir, 'zarn_indexer_ui.service'), text);
            const result = spawnSync(analyze, ['verify', '--man=no', path.join(dir, 'zarn_indexer_ui.service')], { encoding: 'utf8' });
            assert.equal(result.status, 0, result.stderr);
            assert.equal(result.stderr.trim(), '', 'no warning about the unit');
        });
    }

    test('the units wait for readiness, and the system unit binds where the snippets look', () => {
        const system = read('systemd', 'zarn_indexer_ui.service');
        const user = read('systemd', 'user', 'zarn_indexer_ui.service');
        for (const text of [system, user]) assert.match(text, /^Type=notify$/m);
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

    test('covers the options, the environment, the exit statuses, the files and the signals', { skip: !groff && 'groff is not installed' }, async () => {
        const text = spawnSync(groff, ['-man', '-Tutf8', '-P', '-cbou', source], { encoding: 'utf8' }).stdout;
        const section = (name) => {
            const start = text.indexOf(`\n${name}\n`);
            assert.ok(start >= 0, `section ${name}`);
            const rest = text.slice(start + name.length + 2);
            const end = rest.search(/\n[A-Z][A-Z ]+\n/);
            return end < 0 ? rest : rest.slice(0, end);
        };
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
    });
});
