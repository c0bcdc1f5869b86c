// Readiness notices for systemd's Type=notify: one "READY=1" datagram once the
// socket listens, one "STOPPING=1" at the shutdown notice, nothing without
// NOTIFY_SOCKET, and never a log line of their own.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { Service, backendSocketOf, makeTempDir, request } from '../lib/harness.js';

// Node has no Unix datagram sockets: a small python3 listener stands in for the
// service manager and prints each datagram it receives as one JSON line.
const LISTENER = `
import json, socket, sys
name = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("\\0" + name[1:] if name.startswith("@") else name)
print("bound", flush=True)
while True:
    print(json.dumps(s.recv(4096).decode("latin1")), flush=True)
`;

const SENDER = `
import socket, sys
name = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.sendto(sys.argv[2].encode(), "\\0" + name[1:] if name.startswith("@") else name)
`;
const MARKER = 'TEST-MARKER';

class NotifyListener {
    static async start(name) {
        const listener = new NotifyListener(name);
        await listener.next();  // "bound"
        return listener;
    }

    constructor(name) {
        this.name = name;
        this.lines = [];
        this.waiters = [];
        this.child = spawn('python3', ['-c', LISTENER, name], { stdio: ['ignore', 'pipe', 'inherit'] });
        let partial = '';
        this.child.stdout.on('data', (d) => {
            partial += d;
            let nl;
            while ((nl = partial.indexOf('\n')) >= 0) {
                this.lines.push(partial.slice(0, nl));
                partial = partial.slice(nl + 1);
                this.waiters.shift()?.();
            }
        });
        this.read = 0;
    }

    // The next line, waiting for it when none is there yet.
    async next() {
        while (this.read >= this.lines.length) await new Promise((r) => this.waiters.push(r));
        return this.lines[this.read++];
    }

    async nextDatagram() {
        return JSON.parse(await this.next());
    }

    // Every datagram not yet read that arrived before this call: a marker sent
    // now arrives after all of them, since the socket keeps their order.
    async rest() {
        await new Promise((resolve, reject) => {
            const sender = spawn('python3', ['-c', SENDER, this.name, MARKER], { stdio: 'inherit' });
            sender.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`sender exited ${code}`))));
        });
        const rest = [];
        for (let d = await this.nextDatagram(); d !== MARKER; d = await this.nextDatagram()) rest.push(d);
        return rest;
    }

    stop() {
        this.child.kill('SIGKILL');
    }
}

// The log lines without their timestamps.
const messages = (stdout) =>
    stdout
        .trim()
        .split('\n')
        .map((l) => l.replace(/^\S+ /, ''));

const expectedLines = (service, signal) => [
    ' INFO zarn_indexer_ui: zarn_indexer_ui listening on:',
    ` INFO zarn_indexer_ui:   Unix: "${service.socketPath}"`,
    ` INFO zarn_indexer_ui: Backend socket: "${backendSocketOf(service.home)}"`,
    ` INFO zarn_indexer_ui: Received ${signal}, shutting down`,
    ' INFO zarn_indexer_ui: Server stopped',
];

describe('with NOTIFY_SOCKET', () => {
    const names = [
        { kind: 'a socket path', name: () => path.join(makeTempDir(), 'notify'), signal: 'SIGTERM' },
        { kind: 'an abstract name', name: () => `@zarn-notify-${process.pid}-${Date.now()}`, signal: 'SIGINT' },
    ];
    for (const { kind, name, signal } of names) {
        test(`READY=1 once listening and STOPPING=1 at ${signal}, at ${kind}`, { timeout: 20000 }, async () => {
            const listener = await NotifyListener.start(name());
            const service = new Service({ env: { NOTIFY_SOCKET: listener.name } });
            try {
                assert.equal(await listener.nextDatagram(), 'READY=1');
                // Sent after the bind: the socket answers as soon as the manager hears of it.
                assert.equal((await request(service.socketPath, { path: '/health' })).status, 200);
                assert.deepEqual(await listener.rest(), []);

                service.child.kill(signal);
                assert.equal(await listener.nextDatagram(), 'STOPPING=1');
                const { code } = await service.exited;
                assert.equal(code, 0);
                assert.deepEqual(await listener.rest(), []);
                assert.deepEqual(messages(service.stdout), expectedLines(service, signal));
                assert.equal(service.stderr, '');
            } finally {
                await service.stop('SIGKILL');
                listener.stop();
            }
        });
    }
    // The manager may stop the service the moment it hears READY=1: the signal must find the
    // service already watching for it, or it ends the process the default way. Several times,
    // since the gap it could fall into is short.
    test('a SIGTERM sent as soon as READY=1 arrives is a clean stop', { timeout: 60000 }, async () => {
        for (let round = 0; round < 20; round++) {
            const listener = await NotifyListener.start(path.join(makeTempDir(), 'notify'));
            const service = new Service({ env: { NOTIFY_SOCKET: listener.name } });
            try {
                assert.equal(await listener.nextDatagram(), 'READY=1');
                service.child.kill('SIGTERM');
                const { code, signal } = await service.exited;
                assert.deepEqual({ round, code, signal }, { round, code: 0, signal: null });
                assert.equal(await listener.nextDatagram(), 'STOPPING=1');
            } finally {
                await service.stop('SIGKILL');
                listener.stop();
            }
        }
    });
});

describe('without a manager to hear it', () => {
    const cases = [
        { name: 'NOTIFY_SOCKET unset', env: {} },
        { name: 'NOTIFY_SOCKET naming a path nobody listens on', env: { NOTIFY_SOCKET: '/nonexistent/notify' } },
        { name: 'NOTIFY_SOCKET empty', env: { NOTIFY_SOCKET: '' } },
    ];
    for (const c of cases) {
        test(`${c.name}: the service runs and logs as always`, async () => {
            const service = await Service.start({ env: c.env });
            assert.equal((await request(service.socketPath, { path: '/health' })).status, 200);
            const { code } = await service.stop('SIGTERM');
            assert.equal(code, 0);
            assert.deepEqual(messages(service.stdout), expectedLines(service, 'SIGTERM'));
            assert.equal(service.stderr, '');
        });
    }
});
