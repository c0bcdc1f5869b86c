// Runs Debian's nginx as a reverse proxy in front of the service's Unix socket,
// since a browser cannot open a Unix socket itself.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTempDir, sleep } from '../../lib/harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const TEMPLATE = path.join(here, '..', 'nginx', 'nginx.conf.template');
// The same location blocks that operators deploy, whose include names the
// package's copy of the shared proxy settings: here the source tree's.
const DEPLOY = path.join(here, '..', '..', '..', 'deploy', 'nginx');
const INSTALLED = '/usr/share/zarn_indexer_ui/nginx/';
const NGINX = process.env.NGINX_PATH || '/usr/sbin/nginx';

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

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

function writeConfig(dir, uiSocket, port) {
    // The "user" directive only means something when the master runs as root;
    // then the workers must stay this user to reach the socket in the test HOME.
    const userDirective = process.getuid() === 0 ? `user ${os.userInfo().username};` : '';
    const locations = path.join(dir, 'zarn_indexer_ui.conf');
    const shipped = fs.readFileSync(path.join(DEPLOY, 'zarn_indexer_ui.conf'), 'utf8');
    fs.writeFileSync(locations, shipped.replaceAll(INSTALLED, `${DEPLOY}/`));
    const text = fs
        .readFileSync(TEMPLATE, 'utf8')
        .replaceAll('@USER_DIRECTIVE@', userDirective)
        .replaceAll('@DIR@', dir)
        .replaceAll('@UI_SOCKET@', uiSocket)
        .replaceAll('@PORT@', String(port))
        .replaceAll('@LOCATIONS@', locations);
    const file = path.join(dir, 'nginx.conf');
    fs.writeFileSync(file, text);
    return file;
}

class Nginx {
    constructor(dir, port, child) {
        this.dir = dir;
        this.port = port;
        this.origin = `http://127.0.0.1:${port}`;
        this.child = child;
        this.output = '';
        child.stdout.on('data', (d) => (this.output += d));
        child.stderr.on('data', (d) => (this.output += d));
        this.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
        this.done = false;
        this.exited.then(() => (this.done = true));
    }

    async waitReady(timeoutMs = 5000) {
        const deadline = Date.now() + timeoutMs;
        while (Date.now() < deadline) {
            if (this.done) return false;
            if (await canConnect(this.port)) return true;
            await sleep(20);
        }
        throw new Error(`nginx not listening after ${timeoutMs} ms: ${this.output}`);
    }

    async stop() {
        if (this.done) return;
        this.child.kill('SIGTERM');
        const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
        await this.exited;
        clearTimeout(timer);
    }
}

// Starts nginx on a free loopback port; retries when another process takes the
// port between choosing it and nginx binding it.
export async function startNginx({ uiSocket }) {
    if (!fs.existsSync(NGINX)) throw new Error(`${NGINX} not found (scripts/install-deps.sh installs nginx)`);
    const dir = makeTempDir('zarn-nginx-');
    for (let attempt = 0; attempt < 5; attempt++) {
        const port = await freePort();
        const conf = writeConfig(dir, uiSocket, port);
        const child = spawn(NGINX, ['-p', dir, '-c', conf, '-e', path.join(dir, 'error.log'), '-g', 'daemon off;'], {
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        const nginx = new Nginx(dir, port, child);
        if (await nginx.waitReady()) return nginx;
        const log = fs.existsSync(path.join(dir, 'error.log')) ? fs.readFileSync(path.join(dir, 'error.log'), 'utf8') : '';
        if (!/Address already in use/.test(log + nginx.output)) {
            throw new Error(`nginx failed to start: ${nginx.output}${log}`);
        }
    }
    throw new Error('nginx found no free port');
}
