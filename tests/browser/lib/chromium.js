// Launches Debian's chromium through playwright-core; never downloads a browser.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const LAUNCH_ARGS = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

// The first chromium on PATH, as a full path (CHROMIUM_PATH overrides).
export function findChromium() {
    if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of ['chromium', 'chromium-browser']) {
            const candidate = path.join(dir || '.', name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return path.resolve(candidate);
            } catch {
                // not here; keep looking
            }
        }
    }
    throw new Error('chromium not found on PATH (scripts/install-deps.sh installs it)');
}

// `args` are added to the usual ones. With `window` the browser runs with its full window (drawn
// on no screen) instead of headless: only then does it ask a page's origin for a favicon, as a
// desktop browser does.
export function launchChromium({ args = [], window = false } = {}) {
    const display = window ? ['--ozone-platform=headless'] : [];
    return chromium.launch({ executablePath: findChromium(), headless: !window, args: [...LAUNCH_ARGS, ...display, ...args] });
}
