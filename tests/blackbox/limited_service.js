// The service started by a shell that first runs `limits` (ulimit settings), in a fresh HOME
// unless one is given. Collects its output and knows when it has ended.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { binaryPath, makeTempDir, request, terminate, uiSocketOf } from '../lib/harness.js';

export class LimitedService {
    constructor({ limits, home = makeTempDir() }) {
        this.home = home;
        this.socketPath = uiSocketOf(home);
        this.stdout = '';
        this.stderr = '';
        this.child = spawn('bash', ['-c', `${limits} && exec "$0"`, binaryPath], {
            env: { PATH: process.env.PATH, HOME: home, NO_COLOR: '1' },
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        this.child.stdout.on('data', (d) => (this.stdout += d));
        this.child.stderr.on('data', (d) => (this.stderr += d));
        this.exited = new Promise((resolve) => this.child.on('close', (code, signal) => resolve({ code, signal })));
        this.exited.then((r) => (this.exit = r));
    }

    get pid() {
        return this.child.pid;
    }

    async waitListening() {
        while (!this.stdout.includes('  Unix: ')) {
            if (this.exit) throw new Error(`service exited early: ${JSON.stringify(this.exit)} ${this.stderr}`);
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
    }

    // Listening, and one request answered: the signal watches are in place and every
    // descriptor of the start is open.
    async listening() {
        await this.waitListening();
        assert.equal((await request(this.socketPath, { path: '/health' })).status, 200);
    }

    // Fails the test with what the service wrote if it has ended.
    assertRunning() {
        assert.equal(this.exit, undefined, `service ended: ${JSON.stringify(this.exit)}\n${this.stderr}`);
    }

    fileLimit() {
        const limits = fs.readFileSync(`/proc/${this.pid}/limits`, 'utf8');
        return Number(/^Max open files\s+(\d+)/m.exec(limits)[1]);
    }

    async stop() {
        if (this.exit) return this.exited;
        return terminate(this.child, this.exited);
    }
}
