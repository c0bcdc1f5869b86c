// Runs Debian's nginx as a reverse proxy in front of the service's Unix socket.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTempDir } from '../../lib/harness.js';
import { startFront } from './front.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const TEMPLATE = path.join(here, '..', 'nginx', 'nginx.conf.template');
// The same location block that operators deploy.
export const LOCATIONS = path.join(here, '..', '..', '..', 'deploy', 'nginx', 'zarn_indexer_ui.conf');
const NGINX = process.env.NGINX_PATH || '/usr/sbin/nginx';

// The front most browser tests use: the shipped location block, and the same service also
// mounted at the root, without a prefix.
function mountedTwice([port]) {
    return `    server {
        listen 127.0.0.1:${port};
        server_name localhost;

        include ${LOCATIONS};

        location / {
            proxy_pass http://zarn_indexer_ui;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
        }
    }`;
}

function writeConfig(dir, uiSocket, servers) {
    // The "user" directive only means something when the master runs as root;
    // then the workers must stay this user to reach the socket in the test HOME.
    const userDirective = process.getuid() === 0 ? `user ${os.userInfo().username};` : '';
    const text = fs
        .readFileSync(TEMPLATE, 'utf8')
        .replaceAll('@USER_DIRECTIVE@', userDirective)
        .replaceAll('@DIR@', dir)
        .replaceAll('@UI_SOCKET@', uiSocket)
        .replaceAll('@SERVERS@', servers);
    const file = path.join(dir, 'nginx.conf');
    fs.writeFileSync(file, text);
    return file;
}

// Starts nginx on free loopback ports with the upstream "zarn_indexer_ui" on `uiSocket` and
// the server blocks that `servers(ports)` gives for `count` ports (the first is the one
// browsers open). Its access log is `access.log` in the front's `dir`.
export async function startNginx({ uiSocket, servers = mountedTwice, count = 1 }) {
    if (!fs.existsSync(NGINX)) throw new Error(`${NGINX} not found (scripts/install-deps.sh installs nginx)`);
    const dir = makeTempDir('zarn-nginx-');
    const errorLog = path.join(dir, 'error.log');
    const front = await startFront({
        count,
        setUp: (ports) => {
            const conf = writeConfig(dir, uiSocket, servers(ports));
            return { command: NGINX, args: ['-p', dir, '-c', conf, '-e', errorLog, '-g', 'daemon off;'] };
        },
        log: () => (fs.existsSync(errorLog) ? fs.readFileSync(errorLog, 'utf8') : ''),
    });
    front.dir = dir;
    return front;
}
