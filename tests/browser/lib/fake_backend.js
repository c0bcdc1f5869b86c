// A scriptable stand-in for the indexer backend on its Unix socket. Each method
// answers from `replies`: { result }, { error }, { httpStatus, body } for a raw
// HTTP answer, or 'hang' to accept the request and never answer.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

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

export class FakeBackend {
    constructor(socketPath) {
        this.socketPath = socketPath;
        this.replies = defaultReplies();
        this.received = [];
        this.hanging = new Set();
        this.server = http.createServer((req, res) => this.#serve(req, res));
    }

    static async start(socketPath) {
        const backend = new FakeBackend(socketPath);
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        fs.rmSync(socketPath, { force: true });
        await new Promise((resolve, reject) => {
            backend.server.once('error', reject);
            backend.server.listen(socketPath, resolve);
        });
        return backend;
    }

    // Back to the default replies, forgetting what was received.
    reset() {
        this.replies = defaultReplies();
        this.received = [];
        this.releaseHanging();
    }

    // Methods received so far, in order.
    methods() {
        return this.received.map((r) => r.method);
    }

    releaseHanging() {
        for (const res of this.hanging) res.destroy();
        this.hanging.clear();
    }

    async stop() {
        this.releaseHanging();
        this.server.closeAllConnections();
        await new Promise((resolve) => this.server.close(resolve));
        fs.rmSync(this.socketPath, { force: true });
    }

    #serve(req, res) {
        let body = '';
        req.setEncoding('utf8');
        req.on('data', (d) => (body += d));
        req.on('end', () => {
            let request;
            try {
                request = JSON.parse(body);
            } catch {
                request = { method: undefined, raw: body };
            }
            this.received.push(request);
            const entry = this.replies[request.method];
            const reply = typeof entry === 'function' ? entry(request) : entry;
            if (reply === 'hang') {
                this.hanging.add(res);
                return;
            }
            if (reply && reply.httpStatus !== undefined) {
                res.writeHead(reply.httpStatus, { 'content-type': 'application/json' });
                res.end(reply.body ?? '');
                return;
            }
            const envelope = { jsonrpc: '2.0', id: request.id ?? null };
            if (reply && 'error' in reply) envelope.error = reply.error;
            else if (reply) envelope.result = reply.result;
            else envelope.error = { code: -32601, message: 'Method not found' };
            res.writeHead(200, { 'content-type': 'application/json' });
            res.end(JSON.stringify(envelope));
        });
    }
}
