// Runs Debian's nginx as a reverse proxy in front of the service's Unix socket.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTempDir } from '../../lib/harness.js';
import { startFront } from './front.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const TEMPLATE = path.join(here, '..', 'nginx', 'nginx.conf.template');
// The files operators deploy. Each front runs on copies of them in its own folder, where the
// includes that name the package's copies name these instead, and the upstream names the
// service's socket under test.
export const DEPLOY = path.join(here, '..', '..', '..', 'deploy', 'nginx');
const INSTALLED = '/usr/share/zarn_indexer_ui/nginx/';
const SHIPPED_SOCKET = 'unix:/run/zarn_indexer_ui/zarn_indexer_ui.sock';
const NGINX = process.env.NGINX_PATH || '/usr/sbin/nginx';

// The front most browser tests use: the shipped location block, and the same service also
// mounted at the root, without a prefix.
function mountedTwice([port], shipped) {
    return `    server {
        listen 127.0.0.1:${port};
        server_name localhost;

        include ${shipped('zarn_indexer_ui.conf')};

        location / {
            proxy_pass http://zarn_indexer_ui;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
        }
    }`;
}

// Copies the shipped files into `dir`/deploy, each changed by `edit(name, text)`; returns the
// path of a copy by its name.
function copyShipped(dir, uiSocket, edit) {
    const copies = path.join(dir, 'deploy');
    fs.mkdirSync(copies, { recursive: true });
    for (const name of fs.readdirSync(DEPLOY)) {
        const text = fs
            .readFileSync(path.join(DEPLOY, name), 'utf8')
            .replaceAll(INSTALLED, `${copies}/`)
            .replaceAll(SHIPPED_SOCKET, `unix:${uiSocket}`);
        fs.writeFileSync(path.join(copies, name), edit(name, text));
    }
    return (name) => path.join(copies, name);
}

function writeConfig(dir, servers) {
    // The "user" directive only means something when the master runs as root;
    // then the workers must stay this user to reach the socket in the test HOME.
    const userDirective = process.getuid() === 0 ? `user ${os.userInfo().username};` : '';
    const text = fs
        .readFileSync(TEMPLATE, 'utf8')
        .replaceAll('@USER_DIRECTIVE@', userDirective)
        .replaceAll('@DIR@', dir)
        .replaceAll('@SERVERS@', servers);
    const file = path.join(dir, 'nginx.conf');
    fs.writeFileSync(file, text);
    return file;
}

// Starts nginx on free loopback ports with the shipped upstream "zarn_indexer_ui" on `uiSocket`
// and the server blocks that `servers(ports, shipped)` gives for `count` ports (the first is the
// one browsers open); `shipped(name)` is the path of the front's copy of a shipped file, which
// `edit(name, text)` may change. Its access log is `access.log` in the front's `dir`.
export async function startNginx({ uiSocket, servers = mountedTwice, count = 1, edit = (name, text) => text }) {
    if (!fs.existsSync(NGINX)) throw new Error(`${NGINX} not found (scripts/install-deps.sh installs nginx)`);
    const dir = makeTempDir('zarn-nginx-');
    const errorLog = path.join(dir, 'error.log');
    const front = await startFront({
        count,
        setUp: (ports) => {
            const shipped = copyShipped(dir, uiSocket, edit);
            const conf = writeConfig(dir, servers(ports, shipped));
            return { command: NGINX, args: ['-p', dir, '-c', conf, '-e', errorLog, '-g', 'daemon off;'] };
        },
        log: () => (fs.existsSync(errorLog) ? fs.readFileSync(errorLog, 'utf8') : ''),
    });
    front.dir = dir;
    return front;
}
