// What a request costs while it waits on the backend, by the shape of its head, read from /proc.
// Not a test: it prints figures.
//
//   node bench/held_heads.mjs [path/to/zarn_indexer_ui] [clients]    (500 clients by default)
//
// A fake backend on the service's backend socket takes every call and never answers, so each
// client's request stays held; the figure is the service's RSS growth divided by the clients.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

const binary = process.argv[2] ?? 'build/release/zarn_indexer_ui';
const clients = Number(process.argv[3] ?? 500);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-held-'));
const uiSocket = path.join(home, 'zarn/var/sockets/zarn_indexer_ui.sock');
const backendSocket = path.join(home, 'zarn/var/sockets/zarn_indexer_server.sock');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CRLF = '\r\n';
const headLimit = 417_792;

// Calls that have reached the backend whole.
let arrived = 0;
const backend = net.createServer((socket) => {
    let bytes = Buffer.alloc(0);
    let counted = false;
    socket.on('error', () => {});
    socket.on('data', (d) => {
        bytes = Buffer.concat([bytes, d]);
        if (!counted && bytes.includes('\r\n\r\n{')) {
            counted = true;
            ++arrived;
            bytes = Buffer.alloc(0);
        }
    });
});
fs.mkdirSync(path.dirname(backendSocket), { recursive: true });
await new Promise((r) => backend.listen(backendSocket, 1024, r));

const child = spawn(binary, [], { env: { PATH: process.env.PATH, HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
child.stdout.on('data', (d) => (out += d));
while (!out.includes('  Unix: ')) await sleep(10);
const rssKiB = () => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]);

const call = '{"jsonrpc":"2.0","method":"server.ping","id":1}';
const request = (fields) =>
    `POST /rpc HTTP/1.1${CRLF}host: x${CRLF}content-type: application/json${CRLF}` +
    `content-length: ${call.length}${CRLF}${fields}${CRLF}${call}`;
// The fields that fill a head of `bytes` with `count` fields of equal size.
function fill(bytes, count) {
    const room = bytes - request('').length + call.length;
    const line = Math.floor(room / count);
    const value = line - 'x:'.length - CRLF.length;
    return `x:${'v'.repeat(value)}${CRLF}`.repeat(count);
}

// [name, the fields besides the request's own three] for each shape.
const shapes = [
    ['104,000 empty fields', `x:${CRLF}`.repeat(104_000)],
    ['one field of 400 KB', `x-big: ${'v'.repeat(400_000)}${CRLF}`],
    ['1,000 empty fields', `x:${CRLF}`.repeat(997)],
    ['1,000 fields filling 417,792 bytes', fill(headLimit, 997)],
    ['20 common fields', `x-common: ${'v'.repeat(40)}${CRLF}`.repeat(17)],
];

// A few requests first, so that every worker has set up its loop.
for (let i = 0; i < 64; ++i) {
    await new Promise((resolve) => {
        const s = net.createConnection(uiSocket);
        s.on('error', resolve);
        s.on('close', resolve);
        s.resume();
        s.end(`GET /health HTTP/1.1${CRLF}host: x${CRLF}connection: close${CRLF}${CRLF}`);
    });
}

console.log(`${clients} requests held by a backend that never answers (${path.basename(binary)})`);
for (const [name, fields] of shapes) {
    await sleep(3000);
    const before = rssKiB();
    const text = request(fields);
    const headBytes = text.length - call.length;
    arrived = 0;
    const answers = new Map();
    const sockets = [];
    for (let i = 0; i < clients; ++i) {
        const s = net.createConnection(uiSocket);
        s.on('error', () => {});
        s.once('data', (d) => {
            const status = d.toString('latin1').split(' ')[1];
            answers.set(status, (answers.get(status) ?? 0) + 1);
        });
        s.write(text);
        sockets.push(s);
    }
    // Held once the backend has them all, or refused once each has its answer.
    const total = () => [...answers.values()].reduce((a, b) => a + b, 0);
    for (let waited = 0; arrived + total() < clients && waited < 60_000; waited += 50) await sleep(50);
    await sleep(500);
    const held = rssKiB() - before;
    const answered = [...answers].map(([s, n]) => `${n} x ${s}`).join(', ') || 'none';
    console.log(`${name} (head ${headBytes} B): ${arrived} held, answered ${answered}; ` +
        `+${(held / 1024).toFixed(1)} MiB, ${(held / clients).toFixed(1)} KiB a request, ` +
        `${((held * 1024) / clients / headBytes).toFixed(2)} x its head`);
    for (const s of sockets) s.destroy();
}

child.kill('SIGTERM');
await new Promise((r) => child.on('close', r));
backend.close();
fs.rmSync(home, { recursive: true, force: true });
