// Backends that fail in every way a socket and HTTP/1.1 allow. Each fault must give the caller the
// Backend unavailable reply, and the very next request to a sound backend must succeed: the
// service keeps serving, and it keeps no descriptor of a failed exchange.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Service, backendSocketOf, makeTempDir, outputLines, request } from '../lib/harness.js';
import { holding, socketCount, until } from './proc_stats.js';

const CRLF = '\r\n';
const unavailable = (id) => `{"jsonrpc":"2.0","id":${id},"error":{"code":-32000,"message":"Backend unavailable"}}`;
const goodEnvelope = '{"jsonrpc":"2.0","result":{"ok":true},"id":1}';
const goodReply = `HTTP/1.1 200 OK${CRLF}content-type: application/json${CRLF}content-length: ${goodEnvelope.length}${CRLF}${CRLF}${goodEnvelope}`;

// A backend written by hand, so that it can break HTTP anywhere. `behaviour(socket, request)`
// runs once per connection when a whole request has arrived (head plus content-length bytes);
// `onAccept(socket)`, when set, runs instead as soon as a connection is accepted. Probe
// connections, which carry no byte, reach neither.
class RawBackend {
    constructor(socketPath) {
        this.socketPath = socketPath;
        this.behaviour = answer(goodReply);
        this.onAccept = undefined;
        this.sockets = new Set();
        this.server = net.createServer((socket) => this.#accept(socket));
    }

    static async start(socketPath) {
        const backend = new RawBackend(socketPath);
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        fs.rmSync(socketPath, { force: true });
        await new Promise((resolve, reject) => {
            backend.server.once('error', reject);
            backend.server.listen(socketPath, resolve);
        });
        return backend;
    }

    async stop() {
        for (const socket of this.sockets) socket.destroy();
        await new Promise((resolve) => this.server.close(resolve));
        fs.rmSync(this.socketPath, { force: true });
    }

    #accept(socket) {
        this.sockets.add(socket);
        socket.on('close', () => this.sockets.delete(socket));
        socket.on('error', () => {});
        if (this.onAccept) {
            this.onAccept(socket);
            return;
        }
        let bytes = Buffer.alloc(0);
        let answered = false;
        socket.on('data', (chunk) => {
            bytes = Buffer.concat([bytes, chunk]);
            const headEnd = bytes.indexOf('\r\n\r\n');
            if (answered || headEnd < 0) return;
            const length = Number(/content-length: *(\d+)/i.exec(bytes.subarray(0, headEnd).toString('latin1'))?.[1] ?? 0);
            if (bytes.length < headEnd + 4 + length) return;
            answered = true;
            this.behaviour(socket, bytes.toString('latin1'));
        });
    }
}

// Writes `bytes` and ends the connection from this side.
const answer = (bytes) => (socket) => socket.end(Buffer.from(bytes, 'latin1'));

// A child process holding a backend socket; `script` runs with the socket path in `path`.
async function childBackend(socketPath, script) {
    fs.rmSync(socketPath, { force: true });
    const child = spawn(process.execPath, ['-e', `const path = process.argv[1]; ${script}`, socketPath], {
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const { exited, waitLine } = outputLines(child, 'backend');
    await waitLine('ready');
    return { child, exited, waitLine };
}

const listenScript = (onConnection) =>
    `require('node:net').createServer(${onConnection}).listen(path, () => process.stdout.write('ready\\n'));`;

// A socket file that nobody listens on: its owner was killed.
async function staleSocket(socketPath) {
    const holder = await childBackend(socketPath, listenScript('() => {}'));
    holder.child.kill('SIGKILL');
    await holder.exited;
    assert.ok(fs.existsSync(socketPath), 'the killed owner left its socket file');
}

let service;
let socketPath;
let backend;
let idleSockets;

async function rpc(id) {
    const response = await request(service.socketPath, { method: 'POST', path: '/rpc', body: `{"method":"m","id":${id}}` });
    assert.equal(response.status, 200);
    assert.equal(response.header('content-type'), 'application/json');
    return response.body;
}

// The service answers the fault with Backend unavailable, then serves a sound backend again.
async function assertFaultThenRecovery(id, { restart = false } = {}) {
    assert.equal(await rpc(id), unavailable(id));
    if (restart) backend = await RawBackend.start(socketPath);
    backend.onAccept = undefined;
    backend.behaviour = answer(goodReply);
    assert.equal(await rpc(id), `{"jsonrpc":"2.0","id":${id},"result":{"ok":true}}`);
    assert.equal(service.exitCode, undefined, 'the service is still running');
}

before(async () => {
    const home = makeTempDir();
    socketPath = backendSocketOf(home);
    backend = await RawBackend.start(socketPath);
    service = await Service.start({ home });
    // The listener, and standard output and error when the test harness made them sockets.
    idleSockets = socketCount(service.child.pid);
    // One exchange first, so that whatever the runtime opens once is in the baseline.
    assert.equal(await rpc(0), '{"jsonrpc":"2.0","id":0,"result":{"ok":true}}');
});

after(async () => {
    await backend.stop();
    const { code } = await service.stop();
    assert.equal(code, 0);
    // The only line the service may write on stderr is the transport's report of a broken
    // connection.
    for (const line of service.stderr.split('\n').filter(Boolean)) {
        assert.match(line, /^OpenRPC transport: connection error: /);
    }
});

describe('the backend socket', () => {
    test('missing', async () => {
        await backend.stop();
        await assertFaultThenRecovery(1, { restart: true });
    });

    test('refusing connections', async () => {
        await backend.stop();
        await staleSocket(socketPath);
        await assertFaultThenRecovery(2, { restart: true });
    });

    test('restarted between requests', async () => {
        assert.equal(await rpc(3), '{"jsonrpc":"2.0","id":3,"result":{"ok":true}}');
        await backend.stop();
        assert.equal(await rpc(3), unavailable(3));
        backend = await RawBackend.start(socketPath);
        assert.equal(await rpc(3), '{"jsonrpc":"2.0","id":3,"result":{"ok":true}}');
    });

    test('killed in the middle of its answer', async () => {
        await backend.stop();
        const killed = await childBackend(socketPath, listenScript(`(s) => {
            s.on('data', (d) => {
                if (!d.includes('\\r\\n\\r\\n')) return;
                s.write('HTTP/1.1 200 OK\\r\\ncontent-length: 100\\r\\n\\r\\n{"jsonrpc":"2.0",', () => process.stdout.write('sent\\n'));
            });
        }`));
        const pending = rpc(4);
        await killed.waitLine('sent');
        killed.child.kill('SIGKILL');
        await killed.exited;
        assert.equal(await pending, unavailable(4));
        // The killed backend left its socket file: the next call is refused, then a new
        // backend takes the path over.
        await assertFaultThenRecovery(4, { restart: true });
    });
});

describe('the connection', () => {
    test('closed before the request is read', async () => {
        backend.onAccept = (socket) => socket.on('readable', () => socket.destroy());
        await assertFaultThenRecovery(10);
    });

    test('closed at once, before any byte', async () => {
        // The probe passes (it only connects); the exchange finds the connection gone.
        backend.onAccept = (socket) => socket.destroy();
        await assertFaultThenRecovery(11);
    });

    test('closed after the request is read', async () => {
        backend.behaviour = (socket) => socket.destroy();
        await assertFaultThenRecovery(12);
    });

    test('ended after the request is read', async () => {
        backend.behaviour = (socket) => socket.end();
        await assertFaultThenRecovery(13);
    });
});

describe('answers', () => {
    const cases = [
        ['status line only', `HTTP/1.1 200 OK${CRLF}`],
        ['head without its end', `HTTP/1.1 200 OK${CRLF}content-length: 2${CRLF}`],
        ['body shorter than its content-length', `HTTP/1.1 200 OK${CRLF}content-length: 100${CRLF}${CRLF}${goodEnvelope}`],
        ['chunked body without its last chunk', `HTTP/1.1 200 OK${CRLF}transfer-encoding: chunked${CRLF}${CRLF}${goodEnvelope.length.toString(16)}${CRLF}${goodEnvelope}${CRLF}`],
        ['chunked body with a bad chunk size', `HTTP/1.1 200 OK${CRLF}transfer-encoding: chunked${CRLF}${CRLF}zz${CRLF}${goodEnvelope}${CRLF}0${CRLF}${CRLF}`],
        ['garbage status line', `HTTTP/1.1 200 OK${CRLF}content-length: ${goodEnvelope.length}${CRLF}${CRLF}${goodEnvelope}`],
        ['status of four digits', `HTTP/1.1 2000 OK${CRLF}content-length: ${goodEnvelope.length}${CRLF}${CRLF}${goodEnvelope}`],
        ['status that is not a number', `HTTP/1.1 abc OK${CRLF}content-length: ${goodEnvelope.length}${CRLF}${CRLF}${goodEnvelope}`],
        ['bare LF line ends', `HTTP/1.1 200 OK\ncontent-length: ${goodEnvelope.length}\n\n${goodEnvelope}`],
        ['not HTTP at all', `SSH-2.0-OpenSSH_9.2${CRLF}`],
        ['differing duplicate content-length', `HTTP/1.1 200 OK${CRLF}content-length: ${goodEnvelope.length}${CRLF}content-length: 2${CRLF}${CRLF}${goodEnvelope}`],
        ['content-length then transfer-encoding', `HTTP/1.1 200 OK${CRLF}content-length: ${goodEnvelope.length}${CRLF}transfer-encoding: chunked${CRLF}${CRLF}${goodEnvelope}`],
        ['transfer-encoding then content-length', `HTTP/1.1 200 OK${CRLF}transfer-encoding: chunked${CRLF}content-length: ${goodEnvelope.length}${CRLF}${CRLF}${goodEnvelope}`],
        ['transfer-encoding chunked twice', `HTTP/1.1 200 OK${CRLF}transfer-encoding: chunked${CRLF}transfer-encoding: chunked${CRLF}${CRLF}0${CRLF}${CRLF}`],
        ['100 Continue, then the connection ends', `HTTP/1.1 100 Continue${CRLF}${CRLF}`],
        ['103 Early Hints, then garbage', `HTTP/1.1 103 Early Hints${CRLF}link: </a>${CRLF}${CRLF}garbage${CRLF}${CRLF}`],
        ['status 500', `HTTP/1.1 500 Internal Server Error${CRLF}content-length: 4${CRLF}${CRLF}oops`],
        ['101 Switching Protocols', `HTTP/1.1 101 Switching Protocols${CRLF}upgrade: x${CRLF}connection: upgrade${CRLF}${CRLF}`],
    ];
    let id = 100;
    for (const [name, bytes] of cases) {
        const callId = id++;
        test(name, async () => {
            backend.behaviour = answer(bytes);
            await assertFaultThenRecovery(callId);
        });
    }

    // Interim answers are not faults: the final answer after them is the reply.
    for (const [name, interim] of [
        ['100 Continue', `HTTP/1.1 100 Continue${CRLF}${CRLF}`],
        ['103 Early Hints', `HTTP/1.1 103 Early Hints${CRLF}link: </a>${CRLF}${CRLF}`],
        ['two interim answers', `HTTP/1.1 100 Continue${CRLF}${CRLF}HTTP/1.1 103 Early Hints${CRLF}${CRLF}`],
    ]) {
        test(`${name} before the final answer`, async () => {
            backend.behaviour = answer(interim + goodReply);
            assert.equal(await rpc(200), '{"jsonrpc":"2.0","id":200,"result":{"ok":true}}');
        });
    }
});

test('no descriptor of a failed exchange is left', { timeout: 30000 }, async (t) => {
    // No client connection, no backend connection.
    await until(() => socketCount(service.child.pid) === idleSockets, {
        signal: t.signal,
        describe: () => `${idleSockets} sockets expected, holding ${holding(service.child.pid)}`,
    });
});
