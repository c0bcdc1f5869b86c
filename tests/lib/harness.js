// Shared helpers of the black-box and browser tests: spawn the real binary in a
// fresh temporary HOME, wait for its socket, talk raw HTTP/1.1 over Unix sockets.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const binaryPath =
    process.env.ZARN_BIN || path.join(repoRoot, 'build', 'release', 'zarn_indexer_ui');
export const sharedDir = path.resolve(repoRoot, '..', 'shared');

// The admin page as the build assembled it from page/src/, beside the binary under test: the
// bytes the service compiles in and serves.
export function builtPage() {
    const file = path.join(path.dirname(binaryPath), 'page', 'index.html');
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the service first (scripts/build.sh)`);
    return fs.readFileSync(file);
}

export function makeTempDir(prefix = 'zarn-test-') {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A password file in `dir` giving each of `users` `password`, hashed as the protected nginx
// variant's comments say (openssl passwd -6).
export function passwordFile(openssl, dir, password, users = ['admin']) {
    const hash = spawnSync(openssl, ['passwd', '-6', '-stdin'], { input: password, encoding: 'utf8' }).stdout.trim();
    if (!hash.startsWith('$6$')) throw new Error(`openssl passwd gave ${JSON.stringify(hash)}`);
    const file = path.join(dir, 'htpasswd');
    fs.writeFileSync(file, users.map((user) => `${user}:${hash}\n`).join(''));
    return file;
}

export function uiSocketOf(home) {
    return path.join(home, 'zarn/var/sockets/zarn_indexer_ui.sock');
}

export function backendSocketOf(home) {
    return path.join(home, 'zarn/var/sockets/zarn_indexer_server.sock');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A loopback TCP port nobody listens on now (another process may take it before the caller does).
export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// The lines a child process writes on its standard output, waited for one at a time; a wait
// fails once the child has ended without writing its line. `exited` gives the exit code.
export function outputLines(child, name = 'child') {
    let out = '';
    const waiters = [];
    const wake = () => {
        for (const w of waiters.splice(0)) w();
    };
    child.stdout.on('data', (d) => {
        out += d;
        wake();
    });
    const exited = new Promise((resolve) =>
        child.on('exit', (code) => {
            resolve(code);
            wake();
        }),
    );
    const waitLine = async (line) => {
        while (!out.includes(`${line}\n`)) {
            if (child.exitCode !== null || child.signalCode !== null) {
                throw new Error(`${name} exited (${child.exitCode ?? child.signalCode}) before "${line}"`);
            }
            await new Promise((resolve) => waiters.push(resolve));
        }
    };
    return { exited, waitLine };
}

// Sends `signal` to `child` and, when it has not ended `graceMs` later, SIGKILL; resolves with
// what `exited` (the promise of its end) resolves with.
export async function terminate(child, exited, { signal = 'SIGTERM', graceMs = 5000 } = {}) {
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    try {
        return await exited;
    } finally {
        clearTimeout(timer);
    }
}

// Runs the binary to completion (for --help, usage errors, start-up failures).
export function runToEnd(args, { env = {}, home, argv0, timeoutMs = 10000 } = {}) {
    return new Promise((resolve, reject) => {
        const child = spawn(binaryPath, args, {
            env: { PATH: process.env.PATH, HOME: home ?? makeTempDir(), ...env },
            argv0,
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        let stdout = '';
        let stderr = '';
        child.stdout.on('data', (d) => (stdout += d));
        child.stderr.on('data', (d) => (stderr += d));
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`binary did not exit within ${timeoutMs} ms`));
        }, timeoutMs);
        child.on('error', reject);
        child.on('close', (code, signal) => {
            clearTimeout(timer);
            resolve({ code, signal, stdout, stderr });
        });
    });
}

// A running service. `exited` settles when the process ends; a test that is
// still waiting on the socket fails at once when the process dies.
export class Service {
    constructor({ args = [], env = {}, home, socketPath } = {}) {
        this.home = home ?? makeTempDir();
        this.socketPath = socketPath ?? uiSocketOf(this.home);
        this.stdout = '';
        this.stderr = '';
        this.child = spawn(binaryPath, args, {
            env: { PATH: process.env.PATH, HOME: this.home, NO_COLOR: '1', ...env },
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        this.child.stdout.on('data', (d) => (this.stdout += d));
        this.child.stderr.on('data', (d) => (this.stderr += d));
        this.exited = new Promise((resolve) => {
            this.child.on('close', (code, signal) => {
                this.exitCode = code;
                this.exitSignal = signal;
                resolve({ code, signal });
            });
        });
    }

    static async start(options = {}) {
        const service = new Service(options);
        await service.waitListening();
        return service;
    }

    async waitListening(timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        while (Date.now() < deadline) {
            if (this.exitCode !== undefined || this.exitSignal) {
                throw new Error(`service exited early (${this.exitCode ?? this.exitSignal}): ${this.stderr}`);
            }
            if (this.stdout.includes('  Unix: ')) {
                // One answered request: the service is then past its start-up work, and tests that
                // count its descriptors start from a settled count.
                const sockets = () => {
                    try {
                        return fs.readdirSync(`/proc/${this.child.pid}/fd`)
                            .filter((fd) => {
                                try {
                                    return fs.readlinkSync(`/proc/${this.child.pid}/fd/${fd}`).startsWith('socket:');
                                } catch {
                                    return false;
                                }
                            }).length;
                    } catch {
                        return 0;
                    }
                };
                const before = sockets();
                await request(this.socketPath, { path: '/health' }).catch(() => {});
                // The service closes its end a moment after the answer.
                while (sockets() > before && Date.now() < deadline) await sleep(5);
                return;
            }
            await sleep(10);
        }
        throw new Error(`service not listening after ${timeoutMs} ms: ${this.stdout}${this.stderr}`);
    }

    async stop(signal = 'SIGTERM', timeoutMs = 5000) {
        if (this.exitCode !== undefined || this.exitSignal) return this.exited;
        return terminate(this.child, this.exited, { signal, graceMs: timeoutMs });
    }
}

// Runs `fn` with a started service and stops the service afterwards, whatever
// `fn` does.
export async function withService(fn, options = {}) {
    const service = await Service.start(options);
    try {
        return await fn(service);
    } finally {
        await service.stop();
    }
}

// Sends raw bytes on a new connection and collects everything until the peer
// closes or `idleMs` passes without data. Returns the bytes as a latin1 string.
export function rawExchange(socketPath, data, { idleMs = 1000, halfClose = false } = {}) {
    return new Promise((resolve, reject) => {
        const sock = net.createConnection(socketPath);
        const chunks = [];
        let timer;
        const finish = (closed) => {
            clearTimeout(timer);
            sock.destroy();
            resolve({ text: Buffer.concat(chunks).toString('latin1'), closed });
        };
        const arm = () => {
            clearTimeout(timer);
            timer = setTimeout(() => finish(false), idleMs);
        };
        sock.on('connect', () => {
            const parts = Array.isArray(data) ? data : [data];
            for (const p of parts) sock.write(p);
            if (halfClose) sock.end();
            arm();
        });
        sock.on('data', (d) => {
            chunks.push(d);
            arm();
        });
        sock.on('end', () => finish(true));
        sock.on('error', (e) => (chunks.length ? finish(true) : reject(e)));
    });
}

// Parses one or more HTTP/1.1 responses out of raw text (content-length framing).
export function parseResponses(text) {
    const out = [];
    let rest = text;
    while (rest.length) {
        const headEnd = rest.indexOf('\r\n\r\n');
        if (headEnd < 0) break;
        const lines = rest.slice(0, headEnd).split('\r\n');
        const [, status] = lines[0].match(/^HTTP\/1\.[01] (\d{3})/) || [];
        const headers = [];
        for (const line of lines.slice(1)) {
            const i = line.indexOf(':');
            headers.push([line.slice(0, i).toLowerCase(), line.slice(i + 1).trim()]);
        }
        const lengthHeader = headers.find(([n]) => n === 'content-length');
        const length = lengthHeader ? Number(lengthHeader[1]) : 0;
        const body = rest.slice(headEnd + 4, headEnd + 4 + length);
        rest = rest.slice(headEnd + 4 + length);
        out.push({
            status: Number(status),
            statusLine: lines[0],
            headers,
            header: (name) => headers.find(([n]) => n === name)?.[1],
            headerAll: (name) => headers.filter(([n]) => n === name).map(([, v]) => v),
            body,
        });
    }
    return out;
}

// One request over a fresh connection; resolves to the parsed response. It names the host
// "localhost" unless `headers` has a host of its own. `idleMs` is how long a silence may last
// before the peer counts as gone.
export async function request(socketPath, { method = 'GET', path: target = '/', headers = {}, body, idleMs = 5000 } = {}) {
    const ownHost = Object.keys(headers).some((name) => name.toLowerCase() === 'host');
    let head = `${method} ${target} HTTP/1.1\r\n${ownHost ? '' : 'host: localhost\r\n'}connection: close\r\n`;
    for (const [n, v] of Object.entries(headers)) head += `${n}: ${v}\r\n`;
    const payload = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
    if (body !== undefined) head += `content-length: ${payload.length}\r\n`;
    const { text } = await rawExchange(socketPath, Buffer.concat([Buffer.from(head + '\r\n', 'latin1'), payload]), {
        idleMs,
    });
    const [response] = parseResponses(text);
    if (!response) throw new Error(`no response: ${JSON.stringify(text)}`);
    return response;
}
