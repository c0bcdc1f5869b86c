// The "try it" command as a newcomer runs it: `bash scripts/run.sh` in a fresh
// HOME starts the demo backend, the service and nginx, the dashboard shows the
// demo's data in Chromium through that nginx, and Ctrl+C, however it arrives,
// stops exactly what the command started, in order, with "stopped" and status 0.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { backendSocketOf, binaryPath, freePort, makeTempDir, repoRoot, sleep, uiSocketOf } from '../lib/harness.js';
import { DemoBackend, rpcCall } from '../lib/demo.js';

const BUNDLE = fs.readFileSync(path.join(repoRoot, 'node_modules/bootstrap/dist/js/bootstrap.bundle.min.js'));
const LAUNCH_ARGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// Building from scratch may take a while; a build that is up to date takes seconds.
const START_TIMEOUT_MS = 280000;

function portIsFree(port) {
    return new Promise((resolve) => {
        const server = net.createServer();
        server.on('error', () => resolve(false));
        server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
}

async function tryItPort() {
    return (await portIsFree(8080)) ? 8080 : freePort();
}

function chromiumPath() {
    for (const dir of (process.env.PATH || '').split(':')) {
        const candidate = path.join(dir, 'chromium');
        if (fs.existsSync(candidate)) return candidate;
    }
    throw new Error('chromium not found on PATH (scripts/install-deps.sh installs it)');
}

// Every process on the machine: pid to { ppid, comm, start, state }.
function processTable() {
    const table = new Map();
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        } catch {
            continue;  // ended while the table was read
        }
        const close = stat.lastIndexOf(')');
        const fields = stat.slice(close + 2).split(' ');
        table.set(Number(name), { comm: stat.slice(stat.indexOf('(') + 1, close), state: fields[0], ppid: Number(fields[1]), start: fields[19] });
    }
    return table;
}

function descendantsOf(root) {
    const table = processTable();
    const found = [];
    const queue = [root];
    while (queue.length) {
        const parent = queue.shift();
        for (const [pid, p] of table) {
            if (p.ppid === parent) {
                found.push({ pid, ...p });
                queue.push(pid);
            }
        }
    }
    return found;
}

// Still running: the same pid with the same start time, and not a zombie.
function stillRunning(process_) {
    const now = processTable().get(process_.pid);
    return now !== undefined && now.start === process_.start && now.state !== 'Z';
}

const RUN_SH = path.join(repoRoot, 'scripts/run.sh');
const quoted = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

// How the command is started: as it is, on a pseudo-terminal of its own (where Ctrl+C is the
// byte 0x03 typed into it), or with SIGINT ignored, as `run.sh &` in a script starts it.
const LAUNCHES = {
    plain: ['bash', [RUN_SH]],
    terminal: ['script', ['-q', '-e', '-c', `exec bash ${quoted(RUN_SH)}`, '/dev/null']],
    sigintIgnored: ['bash', ['-c', 'trap "" INT; exec bash "$0"', RUN_SH]],
};

// `bash scripts/run.sh` with nothing but a fresh HOME, the port and the build
// directory of the binaries under test.
class TryIt {
    constructor({ home, port, launch = 'plain' }) {
        this.home = home;
        this.port = port;
        this.output = '';
        const [command, args] = LAUNCHES[launch];
        this.child = spawn(command, args, {
            cwd: home,
            env: { PATH: process.env.PATH, HOME: home, ZARN_TRY_PORT: String(port), ZARN_BUILD_DIR: path.dirname(binaryPath) },
            stdio: [launch === 'terminal' ? 'pipe' : 'ignore', 'pipe', 'pipe'],
            // Its own process group, as a terminal gives it: Ctrl+C reaches every process in it.
            detached: true,
        });
        this.child.stdout.on('data', (d) => (this.output += d));
        this.child.stderr.on('data', (d) => (this.output += d));
        this.exited = new Promise((resolve) => this.child.on('close', (code, signal) => resolve({ code, signal })));
        this.done = false;
        this.exited.then(() => (this.done = true));
    }

    // The output as lines, without a terminal's carriage returns.
    get lines() {
        return this.output.replaceAll('\r', '').split('\n').filter((line) => line.trim() !== '');
    }

    // The address it prints once everything answers.
    async address() {
        const deadline = Date.now() + START_TIMEOUT_MS;
        while (Date.now() < deadline) {
            const match = this.output.match(/admin UI: (http:\/\/127\.0\.0\.1:\d+\/indexer\/)/);
            if (match) return match[1];
            if (this.done) throw new Error(`run.sh exited before printing the address:\n${this.output}`);
            await sleep(50);
        }
        throw new Error(`run.sh printed no address:\n${this.output}`);
    }

    // Resolves once the output matches `pattern`; fails when the script ends first.
    async waitFor(pattern) {
        while (!pattern.test(this.output)) {
            if (this.done) throw new Error(`run.sh ended before printing ${pattern}:\n${this.output}`);
            await sleep(50);
        }
    }

    // Sends `stop` (a function of the child) and waits for the end. A run that does not end
    // is killed with all it started, whose open output would keep the wait going.
    async stopWith(stop) {
        stop(this.child);
        const timer = setTimeout(() => this.kill(), 20000);
        const result = await this.exited;
        clearTimeout(timer);
        return result;
    }

    kill() {
        if (this.done) return;
        for (const pid of [...descendantsOf(this.child.pid).map((p) => p.pid), -this.child.pid]) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch {
                // ended meanwhile
            }
        }
    }

    // Ctrl+C on its terminal: SIGINT to the whole process group.
    interrupt() {
        return this.stopWith((child) => process.kill(-child.pid, 'SIGINT'));
    }
}

describe('the try-it command', { timeout: START_TIMEOUT_MS + 60000 }, () => {
    test('a newcomer sees the dashboard with the demo data, and Ctrl+C leaves nothing behind', async () => {
        const home = makeTempDir('zarn-newcomer-');
        const port = await tryItPort();
        const run = new TryIt({ home, port });
        let started = [];
        let browser;
        try {
            const url = await run.address();
            assert.equal(url, `http://127.0.0.1:${port}/indexer/`);
            started = descendantsOf(run.child.pid);
            const names = started.map((p) => p.comm);
            for (const name of ['zarn_indexer_de', 'zarn_indexer_ui', 'nginx']) {
                assert.ok(names.includes(name), `${name} among ${names}`);  // comm is cut at 15 bytes
            }
            const folder = run.output.match(/nginx configuration and logs in (\S+);/)[1];
            assert.ok(fs.existsSync(path.join(folder, 'nginx.conf')));

            browser = await chromium.launch({ executablePath: chromiumPath(), args: LAUNCH_ARGS });
            const context = await browser.newContext();
            await context.route('**/*', (route) => {
                const target = route.request().url();
                if (target.endsWith('/bootstrap.bundle.min.js')) {
                    return route.fulfill({ status: 200, contentType: 'application/javascript', headers: { 'access-control-allow-origin': '*' }, body: BUNDLE });
                }
                if (target.startsWith(`http://127.0.0.1:${port}/`)) return route.fallback();
                return route.abort('blockedbyclient');
            });
            const page = await context.newPage();
            const errors = [];
            page.on('pageerror', (e) => errors.push(e.message));
            await page.goto(`http://127.0.0.1:${port}/`);  // the root sends newcomers to the mount
            assert.equal(page.url(), url);

            // Each refresh fills the cards first and the table last.
            await page.waitForFunction(() => document.getElementById('db-count').textContent === '2' &&
                document.querySelectorAll('#db-table tr').length === 2 &&
                document.querySelector('#db-table td').colSpan !== 4);
            const shown = await page.evaluate(() => ({
                status: document.getElementById('status').textContent,
                databases: [...document.querySelectorAll('#db-table tr')].map((tr) => tr.cells[0].textContent),
                uptime: document.getElementById('uptime').textContent,
            }));
            assert.equal(shown.status, 'ok v0.1.3');
            assert.deepEqual(shown.databases, ['articles', 'recipes']);
            assert.match(shown.uptime, /^\d+s$|^\d+m \d+s$/);
            const { result: stats } = await rpcCall(uiSocketOf(home), 'server.stats');
            assert.equal(await page.textContent('#total-docs'), String(stats.total_docs));
            await page.waitForFunction(() => !document.getElementById('status-dot').classList.contains('backend-down') && !document.getElementById('status-dot').classList.contains('disconnected'));
            assert.deepEqual(errors, []);
            await browser.close();
            browser = undefined;

            const { code } = await run.interrupt();
            assert.equal(code, 0, run.output);
            assert.match(run.output, /^stopped$/m);
            assert.doesNotMatch(run.output, /stopped by itself/);
            assert.deepEqual(started.filter(stillRunning), [], 'every process it started has ended');
            assert.ok(!fs.existsSync(uiSocketOf(home)), 'the service removed its socket');
            assert.ok(!fs.existsSync(backendSocketOf(home)), 'the demo removed its socket');
            assert.ok(!fs.existsSync(folder), 'the nginx folder is removed');
            assert.match(run.output, /Received SIGTERM, shutting down|Received SIGINT, shutting down/);
        } finally {
            await browser?.close();
            run.kill();
            for (const p of started.filter(stillRunning)) process.kill(p.pid, 'SIGKILL');
        }
    });

    test('a backend already answering is used and left running; a busy port stops it cleanly', async () => {
        const home = makeTempDir('zarn-newcomer-');
        const backend = await DemoBackend.start({ home });
        const busy = net.createServer().listen(0, '127.0.0.1');
        await new Promise((r) => busy.on('listening', r));
        const run = new TryIt({ home, port: busy.address().port });
        try {
            const { code } = await run.exited;
            assert.equal(code, 1, run.output);
            assert.match(run.output, new RegExp(`port ${busy.address().port} is already in use; choose another with ZARN_TRY_PORT`));
            // The port is checked before anything is installed, built or started.
            assert.doesNotMatch(run.output, /== |Using the indexer backend|listening/);
            assert.ok(!fs.existsSync(uiSocketOf(home)));
            assert.ok(backend.running);
            assert.equal((await rpcCall(backend.socketPath, 'rpc.health')).result.status, 'ok');
        } finally {
            busy.close();
            run.kill();
            await backend.stop();
        }
    });

    // nginx reads a path with a space as two words unless it is quoted.
    test('a home whose path holds a space and a quote works through nginx', async () => {
        const home = path.join(makeTempDir('zarn-newcomer-'), 'ann "a" smith');
        fs.mkdirSync(home);
        const run = new TryIt({ home, port: await freePort() });
        try {
            const url = await run.address();
            const reply = await fetch(`${url}rpc`, {
                method: 'POST',
                headers: { 'content-type': 'application/json' },
                body: '{"jsonrpc":"2.0","method":"rpc.health","params":{},"id":1}',
            });
            assert.equal((await reply.json()).result.status, 'ok');
            const { code } = await run.interrupt();
            assert.equal(code, 0, run.output);
            assert.equal(run.lines.at(-1), 'stopped');
        } finally {
            run.kill();
        }
    });

    test('a backend already answering is used, and Ctrl+C leaves it running and says so', async () => {
        const home = makeTempDir('zarn-newcomer-');
        const backend = await DemoBackend.start({ home });
        const run = new TryIt({ home, port: await freePort() });
        try {
            await run.address();
            assert.match(run.output, /Using the indexer backend that answers on/);
            const { code } = await run.interrupt();
            assert.equal(code, 0, run.output);
            assert.deepEqual(run.lines.slice(-2), [`The backend on ${backendSocketOf(home)} was not started here (not ours) and is left running.`, 'stopped']);
            assert.ok(!fs.existsSync(uiSocketOf(home)), 'the service removed its socket');
            assert.ok(backend.running);
            assert.equal((await rpcCall(backend.socketPath, 'rpc.health')).result.status, 'ok');
        } finally {
            run.kill();
            await backend.stop();
        }
    });

    test('when the demo backend stops on its own, the service and nginx stay up and say how to start it again', async () => {
        const home = makeTempDir('zarn-newcomer-');
        const port = await tryItPort();
        const run = new TryIt({ home, port });
        let restarted;
        try {
            const url = await run.address();
            const rpc = (method) => fetch(`${url}rpc`, {
                method: 'POST',
                headers: { 'content-type': 'application/json' },
                body: JSON.stringify({ jsonrpc: '2.0', method, params: {}, id: 7 }),
            }).then((r) => r.json());
            assert.equal((await rpc('rpc.health')).result.status, 'ok');
            await rpc('server.exit');
            await run.waitFor(/The demo backend has stopped \(status 0\)[^]*\n\n/);
            assert.ok(!run.done, 'run.sh keeps running');
            assert.equal((await fetch(`${url}health`)).status, 200);
            assert.deepEqual(await rpc('server.ping'), { jsonrpc: '2.0', id: 7, error: { code: -32000, message: 'Backend unavailable' } });

            // The command it prints starts a backend on the same socket, whatever the HOME of
            // the terminal it is typed in.
            const hint = run.output.match(/run in another terminal:\n {4}(.+)\n/);
            assert.ok(hint, run.output);
            restarted = spawn('bash', ['-c', hint[1]], { env: { PATH: process.env.PATH, HOME: makeTempDir('zarn-elsewhere-') }, stdio: 'ignore', detached: true });
            await waitUntil(async () => (await rpc('rpc.health')).result?.status === 'ok');

            const { code } = await run.interrupt();
            assert.equal(code, 0, run.output);
            assert.equal(run.lines.at(-1), 'stopped', run.output);
            assert.match(run.output, /The backend on \S+zarn_indexer_server\.sock was not started here \(not ours\) and is left running\./);
            assert.ok(!fs.existsSync(uiSocketOf(home)), 'the service removed its socket');
            assert.equal(restarted.exitCode, null, 'the backend started by hand still runs');
            assert.equal((await rpcCall(backendSocketOf(home), 'rpc.health')).result.status, 'ok');
        } finally {
            run.kill();
            if (restarted && restarted.exitCode === null) process.kill(-restarted.pid, 'SIGTERM');
        }
    });
});

// Polls `check` until it holds; a bound only so that a fault fails instead of hanging.
async function waitUntil(check, what = 'the condition') {
    for (let tries = 0; tries < 200; tries++) {
        if (await check().catch(() => false)) return;
        await sleep(50);
    }
    throw new Error(`${what} did not hold`);
}

// Starts the command, waits until everything answers and returns the run with what it started.
async function startTryIt(launch) {
    const home = makeTempDir('zarn-newcomer-');
    // Many runs in a row: a port of its own each time rather than the default one.
    const run = new TryIt({ home, port: await freePort(), launch });
    try {
        const folderLine = /nginx configuration and logs in (\S+);/;
        await run.address();
        await run.waitFor(folderLine);
        const started = descendantsOf(run.child.pid).filter((p) => ['zarn_indexer_de', 'zarn_indexer_ui', 'nginx'].includes(p.comm));
        return { run, home, started, folder: run.output.match(folderLine)[1] };
    } catch (e) {
        run.kill();
        throw e;
    }
}

// Nothing it started runs any more and nothing of theirs is left on disk.
function assertNothingLeft({ run, home, started, folder }) {
    assert.deepEqual(started.filter(stillRunning), [], `every process it started has ended:\n${run.output}`);
    assert.ok(!fs.existsSync(uiSocketOf(home)), 'the service removed its socket');
    assert.ok(!fs.existsSync(backendSocketOf(home)), 'the demo removed its socket');
    assert.ok(!fs.existsSync(folder), 'the nginx folder is removed');
}

function cleanUp({ run, home, started }) {
    run.kill();
    for (const p of started.filter(stillRunning)) process.kill(p.pid, 'SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
}

describe('stopping the try-it command', { timeout: START_TIMEOUT_MS + 240000 }, () => {
    // The ways that reach the whole process group ten times each: the outcome must not depend
    // on which process the signal reaches first.
    const ways = [
        { how: 'Ctrl+C typed on its terminal', launch: 'terminal', runs: 10, stop: (child) => child.stdin.write('\x03') },
        { how: 'SIGINT to its process group', launch: 'plain', runs: 10, stop: (child) => process.kill(-child.pid, 'SIGINT') },
        { how: 'SIGINT to its process group when started with SIGINT ignored', launch: 'sigintIgnored', runs: 10, stop: (child) => process.kill(-child.pid, 'SIGINT') },
        { how: 'SIGTERM to the script alone', launch: 'plain', runs: 2, stop: (child) => child.kill('SIGTERM') },
        { how: 'SIGHUP to the script alone', launch: 'plain', runs: 2, stop: (child) => child.kill('SIGHUP') },
    ];
    for (const { how, launch, runs, stop } of ways) {
        test(`${how}: "stopped", status 0, the processes stopped by the script in order, nothing left`, async () => {
            for (let i = 0; i < runs; i++) {
                const started = await startTryIt(launch);
                const { run } = started;
                try {
                    const { code } = await run.stopWith(stop);
                    assert.equal(code, 0, `run ${i}:\n${run.output}`);
                    assert.equal(run.lines.at(-1), 'stopped', `run ${i}:\n${run.output}`);
                    assert.doesNotMatch(run.output, /stopped by itself|The demo backend has stopped|not ours/);
                    assertNothingLeft(started);
                    // The signal reached the script alone: the service got the script's SIGTERM,
                    // and had ended before the demo backend was told to stop.
                    const lines = run.lines;
                    const serviceStopped = lines.findIndex((line) => line.includes('Server stopped'));
                    assert.ok(lines.some((line) => line.includes('Received SIGTERM, shutting down')), run.output);
                    assert.ok(!lines.some((line) => line.includes('Received SIGINT')), run.output);
                    assert.ok(serviceStopped >= 0 && serviceStopped < lines.findIndex((line) => line.includes('zarn_indexer_demo stopped')), run.output);
                } finally {
                    cleanUp(started);
                }
            }
        });
    }

    test('the service ending by itself ends the command with status 1, says how, and stops the rest', async () => {
        const started = await startTryIt('plain');
        const { run } = started;
        try {
            const service = started.started.find((p) => p.comm === 'zarn_indexer_ui');
            const { code } = await run.stopWith(() => process.kill(service.pid, 'SIGKILL'));
            assert.equal(code, 1, run.output);
            assert.match(run.output, /^run\.sh: zarn_indexer_ui stopped by itself \(killed by SIGKILL\); stopping the others$/m);
            assert.doesNotMatch(run.output, /The demo backend has stopped/);
            assert.deepEqual(started.started.filter(stillRunning), [], 'nginx and the demo backend have ended');
            assert.ok(!fs.existsSync(backendSocketOf(started.home)), 'the demo removed its socket');
            assert.ok(!fs.existsSync(started.folder), 'the nginx folder is removed');
        } finally {
            cleanUp(started);
        }
    });
});
