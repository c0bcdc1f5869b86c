// The demo indexer backend as a well-behaved backend for the black-box and
// browser tests:
//
//   const demo = await DemoBackend.start({ home });   // on backendSocketOf(home)
//   const reply = await rpcCall(demo.socketPath, 'db.list');
//   await demo.stop();
//
// The binary is ZARN_DEMO_BIN, else the zarn_indexer_demo next to ZARN_BIN,
// else build/release/zarn_indexer_demo.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { backendSocketOf, binaryPath, makeTempDir, request, sleep, terminate } from './harness.js';

export const demoBinaryPath =
    process.env.ZARN_DEMO_BIN || path.join(path.dirname(binaryPath), 'zarn_indexer_demo');

export class DemoBackend {
    constructor({ home, socketPath, args = [], env = {} } = {}) {
        this.home = home ?? makeTempDir('zarn-demo-');
        this.socketPath = socketPath ?? backendSocketOf(this.home);
        const bind = socketPath ? ['--bind', socketPath] : [];
        this.stdout = '';
        this.stderr = '';
        this.child = spawn(demoBinaryPath, [...bind, ...args], {
            env: { PATH: process.env.PATH, HOME: this.home, ...env },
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

    get running() {
        return this.exitCode === undefined && !this.exitSignal;
    }

    static async start(options = {}) {
        const demo = new DemoBackend(options);
        await demo.waitListening();
        return demo;
    }

    async waitListening(timeoutMs = 30000) {
        const deadline = Date.now() + timeoutMs;
        while (Date.now() < deadline) {
            if (!this.running) {
                throw new Error(`demo backend exited early (${this.exitCode ?? this.exitSignal}): ${this.stderr}`);
            }
            if (this.stdout.includes('listening on')) return;
            await sleep(10);
        }
        throw new Error(`demo backend not listening after ${timeoutMs} ms: ${this.stdout}${this.stderr}`);
    }

    async stop(signal = 'SIGTERM', timeoutMs = 5000) {
        if (!this.running) return this.exited;
        return terminate(this.child, this.exited, { signal, graceMs: timeoutMs });
    }
}

// Posts one JSON-RPC request to "/rpc" on `socketPath` (the demo's own socket or
// the service's) and gives the HTTP response with its body parsed as `reply`.
// `envelope` replaces the whole request body when given (a value or raw text).
export async function rpcExchange(socketPath, method, params = {}, { id = 1, envelope } = {}) {
    let body;
    if (envelope === undefined) body = JSON.stringify({ jsonrpc: '2.0', method, params, id });
    else body = typeof envelope === 'string' ? envelope : JSON.stringify(envelope);
    const response = await request(socketPath, {
        method: 'POST',
        path: '/rpc',
        headers: { 'content-type': 'application/json' },
        body,
    });
    response.reply = response.body ? JSON.parse(Buffer.from(response.body, 'latin1').toString('utf8')) : undefined;
    return response;
}

// The parsed JSON-RPC reply of one call.
export async function rpcCall(socketPath, method, params = {}, options = {}) {
    return (await rpcExchange(socketPath, method, params, options)).reply;
}
