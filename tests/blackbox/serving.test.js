// The process from outside: command line, start-up, log lines, signals, the
// listening socket and the HTTP/1.1 layer's own behaviour.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    Service, backendSocketOf, binaryPath, withService, makeTempDir, parseResponses, rawExchange, runToEnd, sleep, uiSocketOf,
} from '../lib/harness.js';

const usageTail = "\nUsage: zarn_indexer_ui [OPTIONS]\n\nFor more information, try '--help'.\n";
const logLine = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO zarn_indexer_ui: (.*)$/;

function messages(stdout) {
    return stdout.trimEnd().split('\n').map((line) => {
        const m = line.match(logLine);
        assert.ok(m, `not a log line: ${JSON.stringify(line)}`);
        return m[1];
    });
}

describe('command line', () => {
    test('help and version', async () => {
        const help = await runToEnd(['--help'], { env: { ZARN_INDEXER_UI_BIND: '/x.sock' } });
        assert.equal(help.code, 0);
        assert.equal(help.stderr, '');
        assert.match(help.stdout, /^Zarn Indexer admin UI and RPC proxy\n\nUsage: zarn_indexer_ui \[OPTIONS\]\n/);
        assert.match(help.stdout, /--bind <BIND> +Override the Unix socket path \[env: ZARN_INDEXER_UI_BIND=\/x\.sock\]\n/);

        const version = await runToEnd(['-V']);
        assert.deepEqual([version.code, version.stdout, version.stderr], [0, 'zarn_indexer_ui 0.1.3\n', '']);
    });

    test('through a link with another name', async () => {
        const dir = makeTempDir();
        const link = path.join(dir, 'indexer-admin');
        fs.symlinkSync(binaryPath, link);
        const version = await runToEnd(['--version'], { argv0: link });
        assert.equal(version.stdout, 'zarn_indexer_ui 0.1.3\n');
        const error = await runToEnd(['extra'], { argv0: link });
        assert.match(error.stderr, /\nUsage: indexer-admin \[OPTIONS\]\n/);
    });

    const usageErrors = [
        [['--bind'], {}, "a value is required for '--bind <BIND>' but none was supplied"],
        [[], { ZARN_INDEXER_UI_BIND: '' }, "a value is required for '--bind <BIND>' but none was supplied"],
        [['--bind', 'a.sock', '--bind=b.sock'], {}, "the argument '--bind <BIND>' cannot be used multiple times"],
        [['8080'], {}, "unexpected argument '8080' found"],
    ];
    for (const [args, env, reason] of usageErrors) {
        test(`usage error: ${JSON.stringify(args)} ${JSON.stringify(env)}`, async () => {
            const home = makeTempDir();
            const result = await runToEnd(args, { env, home });
            assert.equal(result.code, 2);
            assert.equal(result.stdout, '');
            assert.equal(result.stderr, `error: ${reason}\n${usageTail}`);
            assert.deepEqual(fs.readdirSync(home), [], 'nothing is created');
        });
    }
});

describe('start-up and shutdown', () => {
    for (const signal of ['SIGTERM', 'SIGINT']) {
        test(`${signal}: log lines in order, socket removed, status 0`, async () => {
            const service = await Service.start();
            assert.ok(fs.existsSync(service.socketPath), 'directories and socket created');
            const { code } = await service.stop(signal);
            assert.equal(code, 0);
            assert.deepEqual(messages(service.stdout), [
                'zarn_indexer_ui listening on:',
                `  Unix: "${service.socketPath}"`,
                `Backend socket: "${backendSocketOf(service.home)}"`,
                `Received ${signal}, shutting down`,
                'Server stopped',
            ]);
            assert.equal(service.stderr, '');
            assert.ok(!fs.existsSync(service.socketPath), 'socket file removed');
        });
    }

    test('the backend socket line names the path HOME gives, whatever --bind says, quoted as the listening line is', async () => {
        const dir = makeTempDir();
        const socketPath = path.join(dir, 'ui.sock');
        const cases = [
            { home: path.join(dir, 'ann'), quoted: `"${dir}/ann/zarn/var/sockets/zarn_indexer_server.sock"` },
            { home: path.join(dir, 'a "b"\tc'), quoted: `"${dir}/a \\"b\\"\\tc/zarn/var/sockets/zarn_indexer_server.sock"` },
        ];
        for (const { home, quoted } of cases) {
            const service = await Service.start({ args: ['--bind', socketPath], home, socketPath });
            await service.stop();
            assert.deepEqual(messages(service.stdout).slice(1, 3), [`  Unix: "${socketPath}"`, `Backend socket: ${quoted}`]);
        }
    });

    test('a second signal is absorbed', async () => {
        const service = await Service.start();
        service.child.kill('SIGINT');
        service.child.kill('SIGINT');
        service.child.kill('SIGTERM');
        const { code, signal } = await service.exited;
        assert.deepEqual([code, signal], [0, null]);
        assert.equal(messages(service.stdout).filter((m) => m.startsWith('Received')).length, 1);
    });

    test('colour unless NO_COLOR is non-empty', async () => {
        for (const [noColor, coloured] of [['1', false], ['', true]]) {
            const service = await Service.start({ env: { NO_COLOR: noColor } });
            await service.stop();
            assert.equal(service.stdout.includes('\x1b['), coloured, `NO_COLOR=${JSON.stringify(noColor)}`);
        }
    });

    test('a malformed filter entry is reported and skipped', async () => {
        const service = await Service.start({ env: { ZARN_INDEXER_UI_LOG: 'x=loud,debug' } });
        await service.stop();
        assert.equal(service.stderr, 'ignoring `x=loud`: invalid level `loud`\n');
        // The service's own lines, and no others at the debug level.
        assert.equal(messages(service.stdout).length, 5);
    });

    test('--bind creates missing directories', async () => {
        const dir = makeTempDir();
        const socketPath = path.join(dir, 'a/b/c/ui.sock');
        const service = await Service.start({ args: [`--bind=${socketPath}`], socketPath });
        assert.ok(fs.statSync(path.join(dir, 'a/b/c')).isDirectory());
        assert.ok(fs.statSync(socketPath).isSocket());
        await service.stop();
    });

    test('a stale socket is replaced', async () => {
        const home = makeTempDir();
        const socketPath = uiSocketOf(home);
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        const stale = net.createServer().listen(socketPath);
        await new Promise((r) => stale.on('listening', r));
        stale.close();  // node unlinks on close; leave a real stale file behind instead
        const other = net.createServer();
        await new Promise((r) => other.listen(socketPath, r));
        other.unref();
        const service = await Service.start({ home });
        const response = await (await import('../lib/harness.js')).request(socketPath, { path: '/health' });
        assert.equal(response.status, 200);
        await service.stop();
        other.close();
    });

    for (const kind of ['regular file', 'directory']) {
        test(`a ${kind} at the path is left in place, status 1`, async () => {
            const dir = makeTempDir();
            const socketPath = path.join(dir, 'ui.sock');
            if (kind === 'directory') fs.mkdirSync(socketPath);
            else fs.writeFileSync(socketPath, 'notes');
            const result = await runToEnd(['--bind', socketPath]);
            assert.equal(result.code, 1);
            assert.match(result.stderr, /^Error: .+\n$/);
            assert.ok(!result.stdout.includes('listening'));
            if (kind === 'directory') assert.ok(fs.statSync(socketPath).isDirectory());
            else assert.equal(fs.readFileSync(socketPath, 'utf8'), 'notes');
        });
    }

    test('a path of 108 bytes or more fails', async () => {
        const dir = makeTempDir();
        const socketPath = path.join(dir, 'x'.repeat(108 - dir.length - 1));
        assert.equal(Buffer.byteLength(socketPath), 108);
        const result = await runToEnd(['--bind', socketPath]);
        assert.equal(result.code, 1);
        assert.match(result.stderr, /^Error: .*path must be shorter than SUN_LEN.*\n$/);
    });

    test('a directory that cannot be created fails with status 1', async () => {
        const dir = makeTempDir();
        fs.writeFileSync(path.join(dir, 'file'), '');
        const result = await runToEnd(['--bind', path.join(dir, 'file/sub/ui.sock')]);
        assert.equal(result.code, 1);
        assert.match(result.stderr, /^Error: .*os error 20.*\n$/);
        assert.equal(result.stdout, '');
    });

    test('a second instance takes over the path; the first leaves it alone when it stops', async () => {
        const home = makeTempDir();
        const first = await Service.start({ home });
        const second = await Service.start({ home });
        await first.stop();
        assert.ok(fs.existsSync(second.socketPath), "the second instance's socket stays");
        const response = await (await import('../lib/harness.js')).request(second.socketPath, { path: '/health' });
        assert.equal(response.status, 200);
        await second.stop();
        assert.ok(!fs.existsSync(second.socketPath));
    });
});

describe('HTTP/1.1 layer', () => {
    test('two requests on one connection, answered in order', async () => {
        await withService(async (service) => {
        const req = (p) => `GET ${p} HTTP/1.1\r\nhost: localhost\r\n\r\n`;
        const { text, closed } = await rawExchange(service.socketPath, req('/health') + req('/nothing-here'), { idleMs: 500 });
        const responses = parseResponses(text);
        assert.deepEqual(responses.map((r) => r.status), [200, 404]);
        assert.equal(closed, false, 'the connection stays open');
        for (const r of responses) {
            assert.match(r.header('date'), /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$/);
        }
        assert.equal(responses[1].body, 'Not found');
        });
    });

    test('a request line that is not HTTP: 400 and closed', async () => {
        await withService(async (service) => {
        const { text, closed } = await rawExchange(service.socketPath, 'HELLO THERE\r\n\r\n');
        assert.match(text, /^HTTP\/1\.1 400 /);
        assert.ok(closed);
        });
    });

    test('a head over 417,792 bytes: 431 and closed', async () => {
        await withService(async (service) => {
        const big = `GET / HTTP/1.1\r\nhost: localhost\r\nx-big: ${'a'.repeat(420000)}\r\n\r\n`;
        const { text, closed } = await rawExchange(service.socketPath, big);
        assert.match(text, /^HTTP\/1\.1 431 /);
        assert.ok(closed);
        });
    });

    test('a target over the limit: 414', async () => {
        await withService(async (service) => {
        const { text } = await rawExchange(service.socketPath, `GET /${'a'.repeat(70000)} HTTP/1.1\r\nhost: x\r\n\r\n`);
        assert.match(text, /^HTTP\/1\.1 414 /);
        });
    });

    test('HEAD is answered without a body', async () => {
        await withService(async (service) => {
        const { text } = await rawExchange(service.socketPath, 'HEAD /health HTTP/1.1\r\nhost: x\r\n\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n', { idleMs: 500 });
        const [headResponse] = parseResponses(text);
        assert.equal(headResponse.header('content-length'), '15');
        assert.ok(text.slice(text.indexOf('\r\n\r\n') + 4).startsWith('HTTP/1.1 200'), 'no body after the HEAD answer');
        });
    });

    test('an idle client does not delay shutdown', async () => {
        const service = await Service.start();
        const idle = net.createConnection(service.socketPath);
        await new Promise((r) => idle.on('connect', r));
        await sleep(100);
        const { code } = await service.stop('SIGTERM', 3000);
        assert.equal(code, 0);
        assert.ok(messages(service.stdout).includes('Server stopped'));
        idle.destroy();
    });
});
