// A scriptable fake of the indexer backend for the black-box and browser tests.
//
// It listens on a Unix socket path (the service's backend socket,
// <HOME>/zarn/var/sockets/zarn_indexer_server.sock, via harness.backendSocketOf)
// and speaks just enough HTTP/1.1 by hand to record exactly what arrives.
//
//   const backend = await FakeBackend.start(socketPath, { replies, respond });
//
// What it records, in accept order:
//   backend.connections: [{ bytes, closed, request }]
//     bytes    Buffer of everything received on the connection
//     closed   true once the client has closed its side
//     request  undefined until a whole request has arrived (head plus
//              content-length bytes), then
//              { head, method, target, headers: [[name, value]], body: Buffer,
//                text: body as UTF-8, json: parsed body or undefined }
//   backend.probes()       connections closed without a byte (the client's probe)
//   backend.requests()     the `request` of every connection that carried one
//   backend.methods()      the JSON-RPC "method" of every request, in order
//   backend.received       the parsed body of every request ({ method: undefined,
//                          raw } when it is not JSON), in order
//   await backend.waitFor(predicate)  resolves once predicate(backend) holds;
//                          checked after every event on any connection
//
// How it answers a request: `backend.respond(request, connection)` when set,
// else `backend.replies[method]` (a reply or a function of the request giving
// one), else a JSON-RPC "Method not found" error. A reply is one of
//   { result }                  200 with {"jsonrpc":"2.0","result":...,"id":<the request's id>}
//   { error }                   200 with the error object instead of a result
//   { envelope }                200 with that value (object or text) as the whole body
//   { status, body, headers }   that status, body (string or Buffer) and headers
//                               (`httpStatus` is taken as another name of `status`)
//   { raw }                     exactly these bytes (string or Buffer), then end of stream
//   'close'                     close the connection without answering
//   'hang'                      never answer; the connection stays open until the
//                               client closes it or backend.releaseHanging()
// After answering, the backend ends its side and waits for the client to close.
//
// backend.reset() restores the constructor's replies and forgets what was
// recorded; await backend.stop() closes every connection and removes the socket.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

// The replies the admin page relies on.
export function defaultReplies() {
    return {
        'server.ping': { result: { status: 'ok', version: '0.1.3' } },
        'server.stats': { result: { databases: 2, total_docs: 1234567, uptime_secs: 90061 } },
        'db.list': {
            result: {
                databases: [
                    { name: 'articles', doc_count: 1200000, size_bytes: 5368709120, status: 'open' },
                    { name: 'logs', doc_count: 34567, size_bytes: 2048, status: 'indexing' },
                ],
            },
        },
        'rpc.health': { result: { status: 'ok' } },
        'rpc.discover': { result: { openrpc: '1.2.6', info: { title: 'Zarn Indexer', version: '0.1.3' } } },
    };
}

const reasons = { 200: 'OK', 204: 'No Content', 404: 'Not Found', 500: 'Internal Server Error', 503: 'Service Unavailable' };

// The request in `bytes` once it is whole, else undefined.
export function parseRequest(bytes) {
    const headEnd = bytes.indexOf('\r\n\r\n');
    if (headEnd < 0) return undefined;
    const head = bytes.subarray(0, headEnd).toString('latin1');
    const [requestLine, ...lines] = head.split('\r\n');
    const [method, target] = requestLine.split(' ');
    const headers = lines.map((line) => {
        const i = line.indexOf(':');
        return [line.slice(0, i).toLowerCase(), line.slice(i + 1).trim()];
    });
    const lengthHeader = headers.find(([n]) => n === 'content-length');
    const length = lengthHeader ? Number(lengthHeader[1]) : 0;
    if (bytes.length < headEnd + 4 + length) return undefined;
    const body = bytes.subarray(headEnd + 4, headEnd + 4 + length);
    const text = body.toString('utf8');
    let json;
    try {
        json = JSON.parse(text);
    } catch {
        json = undefined;
    }
    return { head: head + '\r\n\r\n', method, target, headers, body, text, json };
}

function answerBytes(reply, request) {
    if (reply.raw !== undefined) return Buffer.from(reply.raw, typeof reply.raw === 'string' ? 'latin1' : undefined);
    let status = 200;
    let body;
    let headers = { 'content-type': 'application/json' };
    if (reply.status !== undefined || reply.httpStatus !== undefined) {
        status = reply.status ?? reply.httpStatus;
        body = Buffer.from(reply.body ?? '');
        headers = reply.headers ?? headers;
    } else if (reply.envelope !== undefined) {
        body = Buffer.from(typeof reply.envelope === 'string' ? reply.envelope : JSON.stringify(reply.envelope));
    } else {
        const id = request.json && typeof request.json === 'object' && 'id' in request.json ? request.json.id : null;
        const envelope = 'error' in reply
            ? { jsonrpc: '2.0', error: reply.error, id }
            : { jsonrpc: '2.0', result: reply.result, id };
        body = Buffer.from(JSON.stringify(envelope));
    }
    let head = `HTTP/1.1 ${status} ${reasons[status] ?? 'Status'}\r\n`;
    for (const [n, v] of Object.entries(headers)) head += `${n}: ${v}\r\n`;
    head += `content-length: ${body.length}\r\n\r\n`;
    return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

export class FakeBackend {
    constructor(socketPath, { replies = defaultReplies(), respond } = {}) {
        this.socketPath = socketPath;
        this.initialReplies = replies;
        this.replies = { ...replies };
        this.respond = respond;
        this.connections = [];
        this.sockets = new Set();
        this.hanging = new Set();
        this.waiters = [];
        this.server = net.createServer((socket) => this.#accept(socket));
    }

    static async start(socketPath, options) {
        const backend = new FakeBackend(socketPath, options);
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        fs.rmSync(socketPath, { force: true });
        await new Promise((resolve, reject) => {
            backend.server.once('error', reject);
            backend.server.listen(socketPath, resolve);
        });
        return backend;
    }

    probes() {
        return this.connections.filter((c) => c.closed && c.bytes.length === 0);
    }

    requests() {
        return this.connections.filter((c) => c.request).map((c) => c.request);
    }

    get received() {
        return this.requests().map((r) => r.json ?? { method: undefined, raw: r.text });
    }

    methods() {
        return this.requests().map((r) => r.json?.method);
    }

    waitFor(predicate) {
        if (predicate(this)) return Promise.resolve();
        return new Promise((resolve) => this.waiters.push({ predicate, resolve }));
    }

    reset() {
        this.releaseHanging();
        this.replies = { ...this.initialReplies };
        this.connections = [];
    }

    releaseHanging() {
        for (const socket of this.hanging) socket.destroy();
        this.hanging.clear();
    }

    async stop() {
        for (const socket of this.sockets) socket.destroy();
        await new Promise((resolve) => this.server.close(resolve));
        fs.rmSync(this.socketPath, { force: true });
    }

    #changed() {
        this.waiters = this.waiters.filter((w) => {
            if (!w.predicate(this)) return true;
            w.resolve();
            return false;
        });
    }

    #replyFor(request, connection) {
        if (this.respond) return this.respond(request, connection);
        const entry = this.replies[request.json?.method];
        if (entry === undefined) return { error: { code: -32601, message: 'Method not found' } };
        return typeof entry === 'function' ? entry(request) : entry;
    }

    #accept(socket) {
        const connection = { bytes: Buffer.alloc(0), closed: false, request: undefined };
        this.connections.push(connection);
        this.sockets.add(socket);
        socket.on('data', (chunk) => {
            connection.bytes = Buffer.concat([connection.bytes, chunk]);
            if (!connection.request) {
                connection.request = parseRequest(connection.bytes);
                if (connection.request) this.#answer(socket, connection);
            }
            this.#changed();
        });
        socket.on('error', () => {});
        socket.on('close', () => {
            connection.closed = true;
            this.sockets.delete(socket);
            this.hanging.delete(socket);
            this.#changed();
        });
        this.#changed();
    }

    #answer(socket, connection) {
        const reply = this.#replyFor(connection.request, connection);
        if (reply === 'hang') {
            this.hanging.add(socket);
        } else if (reply === 'close') {
            socket.destroy();
        } else {
            // Half-close: a reply framed by the end of the stream ends here, and
            // the connection stays recorded until the client closes it.
            socket.end(answerBytes(reply, connection.request));
        }
    }
}
