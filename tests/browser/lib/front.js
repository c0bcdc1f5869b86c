// A reverse proxy (nginx, Caddy) run in the foreground on free loopback ports, as the front a
// browser reaches the service through: a browser cannot open a Unix socket itself.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { freePort, sleep, terminate } from '../../lib/harness.js';

function canConnect(port) {
    return new Promise((resolve) => {
        const sock = net.createConnection({ host: '127.0.0.1', port });
        sock.on('connect', () => {
            sock.destroy();
            resolve(true);
        });
        sock.on('error', () => resolve(false));
    });
}

class Front {
    constructor(ports, child) {
        this.ports = ports;
        this.port = ports[0];
        this.origin = `http://127.0.0.1:${this.port}`;
        this.child = child;
        this.output = '';
        child.stdout.on('data', (d) => (this.output += d));
        child.stderr.on('data', (d) => (this.output += d));
        this.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
        this.done = false;
        this.exited.then(() => (this.done = true));
    }

    // True once every port accepts, false when the process ended first.
    async waitReady(timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        for (const port of this.ports) {
            while (!(await canConnect(port))) {
                if (this.done) return false;
                if (Date.now() > deadline) throw new Error(`front not listening after ${timeoutMs} ms: ${this.output}`);
                await sleep(20);
            }
        }
        return true;
    }

    async stop() {
        if (this.done) return;
        await terminate(this.child, this.exited, { graceMs: 3000 });
    }
}

// Starts `command` with the arguments and environment that `setUp(ports)` gives for `count`
// free ports (the first is the one browsers open); retries when another process takes a port
// between choosing it and the front binding it. `log()` gives what the front wrote elsewhere
// than its own output.
export async function startFront({ count = 1, setUp, log = () => '' }) {
    for (let attempt = 0; attempt < 5; attempt++) {
        const ports = [];
        while (ports.length < count) {
            const port = await freePort();
            if (!ports.includes(port)) ports.push(port);
        }
        const { command, args, env } = setUp(ports);
        const child = spawn(command, args, { env: { PATH: process.env.PATH, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
        const front = new Front(ports, child);
        if (await front.waitReady()) return front;
        const output = front.output + log();
        if (!/address already in use/i.test(output)) throw new Error(`${command} failed to start: ${output}`);
    }
    throw new Error('no free port for the front');
}
