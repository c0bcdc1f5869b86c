// Runs Caddy as a reverse proxy in front of the service's Unix socket. Debian's package is
// unpacked under build/tools by scripts/install-deps.sh rather than installed (installing it
// would start a web server on port 80).
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, repoRoot } from '../../lib/harness.js';
import { startFront } from './front.js';

// The caddy on PATH or the unpacked one; undefined when there is none.
export function findCaddy() {
    const dirs = [...(process.env.PATH || '').split(path.delimiter), path.join(repoRoot, 'build', 'tools', 'caddy', 'usr', 'bin')];
    return dirs.map((dir) => path.join(dir || '.', 'caddy')).find((candidate) => fs.existsSync(candidate));
}

// Starts Caddy on a free loopback port with the site block that `site(port)` gives, without its
// admin endpoint and with everything it writes in the front's `dir`.
export async function startCaddy({ site }) {
    const caddy = findCaddy();
    if (!caddy) throw new Error('caddy not found (scripts/install-deps.sh unpacks it under build/tools)');
    const dir = makeTempDir('zarn-caddy-');
    const file = path.join(dir, 'Caddyfile');
    const front = await startFront({
        setUp: ([port]) => {
            fs.writeFileSync(file, `{\n\tadmin off\n}\n\n${site(port)}\n`);
            return {
                command: caddy,
                args: ['run', '--config', file, '--adapter', 'caddyfile'],
                env: { HOME: dir, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir },
            };
        },
    });
    front.dir = dir;
    return front;
}
