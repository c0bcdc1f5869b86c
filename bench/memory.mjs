// What the service keeps after bursts, and what a large reply to a client that never reads costs,
// read from /proc. Not a test: it prints figures.
//
//   node bench/memory.mjs [path/to/zarn_indexer_ui]     (run it under taskset like the rest)
//
// A fake backend on the service's backend socket echoes each call's params as its result, so a
// 2 MB call is a 2 MB round trip; "big" answers a 2 MB result whatever it is sent.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

const binary = process.argv[2] ?? 'build/release/zarn_indexer_ui';
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-memory-'));
const uiSocket = path.join(home, 'zarn/var/sockets/zarn_indexer_ui.sock');
const backendSocket = path.join(home, 'zarn/var/sockets/zarn_indexer_server.sock');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bigResult = JSON.stringify({ jsonrpc: '2.0', id: 1, result: 'b'.repeat(2_000_000) });
// The same size as many small objects, as a search result would be: 2 MB of {"n":…,"name":…}.
const manyResult = JSON.stringify({
    jsonrpc: '2.0',
    id: 1,
    result: Array.from({ length: 50_000 }, (_, n) => ({ n, name: `entry-${String(n).padStart(14, '0')}` })),
});

const backend = net.createServer((socket) => {
    let bytes = Buffer.alloc(0);
    socket.on('error', () => {});
    socket.on('data', (d) => {
        bytes = Buffer.concat([bytes, d]);
        const end = bytes.indexOf('\r\n\r\n');
        if (end < 0) return;
        const length = Number(/content-length: *(\d+)/i.exec(bytes.subarray(0, end).toString())[1]);
        if (bytes.length < end + 4 + length) return;
        const call = JSON.parse(bytes.subarray(end + 4).toString());
        const body = call.method === 'big' ? bigResult : call.method === 'many' ? manyResult : JSON.stringify({ jsonrpc: '2.0', id: call.id, result: call.params });
        socket.end(`HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    });
});
fs.mkdirSync(path.dirname(backendSocket), { recursive: true });
await new Promise((r) => backend.listen(backendSocket, r));

const child = spawn(binary, [], { env: { PATH: process.env.PATH, HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
child.stdout.on('data', (d) => (out += d));
while (!out.includes('  Unix: ')) await sleep(10);
const rssMiB = () => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;

// One request on its own connection, its whole answer read.
function exchange(text) {
    return new Promise((resolve, reject) => {
        const s = net.createConnection(uiSocket);
        let got = 0;
        s.on('data', (d) => (got += d.length));
        s.on('end', () => resolve(got));
        s.on('error', reject);
        s.end(text);
    });
}
const post = (body) => `POST /rpc HTTP/1.1\r\nhost: x\r\nconnection: close\r\ncontent-length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

// Every worker sets up its loop on its first connection: go round them first.
for (let i = 0; i < 64; ++i) await exchange('GET /health HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n');
await sleep(1000);
const idle = rssMiB();
console.log(`idle: ${idle.toFixed(1)} MiB; bound after a burst: ${(2 * idle + 16).toFixed(1)} MiB`);

// Clients that send a call for a 2 MB result and never read a byte of it.
for (const [what, method] of [['a 2 MB string', 'big'], ['2 MB of small objects', 'many']]) {
    const before = rssMiB();
    const stalled = [];
    for (let i = 0; i < 200; ++i) {
        const s = net.createConnection(uiSocket);
        s.on('error', () => {});
        s.pause();
        s.write(post(`{"jsonrpc":"2.0","method":"${method}","id":1}`));
        stalled.push(s);
    }
    await sleep(3000);
    const held = rssMiB();
    console.log(`200 clients not reading ${what}: ${(held - before).toFixed(1)} MiB, ${((held - before) / 200).toFixed(2)} MiB each`);
    for (const s of stalled) s.destroy();
    await sleep(2000);
}

const params = JSON.stringify('p'.repeat(2_000_000));
const bursts = [
    ['1,000 HEAD /', () => exchange('HEAD / HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n'), 1000, 4],
    ['100 x 2 MB round trips', () => exchange(post(`{"jsonrpc":"2.0","method":"echo","params":${params},"id":1}`)), 100, 5],
];
for (const [name, one, n, rounds] of bursts) {
    for (let r = 0; r < rounds; ++r) {
        await Promise.all(Array.from({ length: n }, one));
        const right = rssMiB();
        await sleep(2000);
        console.log(`${name}, round ${r + 1}: ${right.toFixed(1)} MiB at its end, ${rssMiB().toFixed(1)} MiB 2 s later`);
    }
}

child.kill('SIGTERM');
await new Promise((r) => child.on('close', r));
backend.close();
fs.rmSync(home, { recursive: true, force: true });
