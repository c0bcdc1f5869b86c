// One browser-test environment: a fake backend, the real service in a fresh
// HOME, nginx in front of it, and chromium. Pages are opened with the CDN
// bundle served from node_modules and every other outside request refused.
import fs from 'node:fs';
import path from 'node:path';
import { backendSocketOf, makeTempDir, repoRoot, Service, sleep, uiSocketOf } from '../../lib/harness.js';
import { launchChromium } from './chromium.js';
import { pageOf } from './dom.js';
import { FakeBackend } from '../../blackbox/fake_backend.js';
import { startNginx } from './nginx.js';

export const BUNDLE_URL = 'https://cdn.jsdelivr.net/npm/bootstrap@5.3.3/dist/js/bootstrap.bundle.min.js';
export const BUNDLE = fs.readFileSync(path.join(repoRoot, 'node_modules/bootstrap/dist/js/bootstrap.bundle.min.js'));
export const ARTIFACTS = path.join(repoRoot, 'tests', 'artifacts');

// Same length, one byte changed: the integrity check must refuse it.
function tamperedBundle() {
    const copy = Buffer.from(BUNDLE);
    const at = copy.indexOf('Popover');
    copy[at] = 'p'.charCodeAt(0);
    return copy;
}

// Counts the page's fetches until their bodies are read, so a test can wait
// for every update in flight to finish writing. The count drops one task after
// a fetch or a body read settles, by which time the awaiting code has run.
function trackFetches() {
    let inflight = 0;
    const channel = new MessageChannel();
    const pending = [];
    channel.port1.onmessage = () => pending.shift()();
    const later = (fn) => {
        pending.push(fn);
        channel.port2.postMessage(0);
    };
    const track = (promise) => {
        inflight++;
        const done = () => later(() => inflight--);
        promise.then(done, done);
        return promise;
    };
    const realFetch = window.fetch.bind(window);
    window.fetch = (...args) =>
        track(realFetch(...args)).then((res) => {
            for (const name of ['json', 'text']) {
                const read = res[name].bind(res);
                res[name] = () => track(read());
            }
            return res;
        });
    Object.defineProperty(window, '__inflight', { get: () => inflight });
}

export class Stack {
    static async start({ backend = true } = {}) {
        const stack = new Stack();
        stack.home = makeTempDir('zarn-browser-');
        fs.mkdirSync(path.dirname(backendSocketOf(stack.home)), { recursive: true });
        if (backend) await stack.startBackend();
        await stack.startService();
        stack.nginx = await startNginx({ uiSocket: uiSocketOf(stack.home) });
        stack.browser = await launchChromium();
        return stack;
    }

    get origin() {
        return this.nginx.origin;
    }

    // Another origin, for host pages that embed the admin page in a frame;
    // served by the test itself (see `routes` of open()).
    get hostOrigin() {
        return `http://localhost:${this.nginx.port}`;
    }

    // The admin page as mounted under the prefix, and at the root.
    get prefixedUrl() {
        return `${this.nginx.origin}/indexer/`;
    }

    get rootUrl() {
        return `${this.nginx.origin}/`;
    }

    async startBackend() {
        this.backend = await FakeBackend.start(backendSocketOf(this.home));
        return this.backend;
    }

    // Forgets what the backend received so far, keeping its replies.
    forgetReceived() {
        this.backend.connections = [];
    }

    async stopBackend() {
        await this.backend?.stop();
        this.backend = undefined;
    }

    async startService() {
        this.service = await Service.start({ home: this.home });
    }

    async stopService() {
        await this.service?.stop();
        this.service = undefined;
    }

    async close() {
        await this.browser?.close();
        await this.nginx?.stop();
        await this.stopService();
        await this.stopBackend();
        fs.rmSync(this.home, { recursive: true, force: true });
    }

    // Opens `url` in a fresh context. bundle: 'real', 'tampered' or 'offline'.
    // With `clock` the page's timers stand still until the test moves them, so
    // the 5000 ms cycles run only when a test asks. `init` runs in every frame
    // before the page's own scripts. `pageRoutes` (glob to handler) are routed on the page before
    // it loads, so they answer its very first requests too.
    async open({ url = this.prefixedUrl, bundle = 'real', clock = true, locale = 'en-US', routes, init, pageRoutes = {} } = {}) {
        const context = await this.browser.newContext({ locale, viewport: { width: 1200, height: 800 } });
        const session = { context, requests: [], foreign: [], dialogs: [], errors: [] };
        await context.route('**/*', async (route) => {
            const target = route.request().url();
            if (target === BUNDLE_URL) {
                if (bundle === 'offline') return route.abort('internetdisconnected');
                return route.fulfill({
                    status: 200,
                    contentType: 'application/javascript',
                    headers: { 'access-control-allow-origin': '*' },
                    body: bundle === 'tampered' ? tamperedBundle() : BUNDLE,
                });
            }
            const { origin } = new URL(target);
            if (origin === this.nginx.origin) return route.fallback();
            if (origin === this.hostOrigin && routes?.[target]) return route.fulfill(routes[target]);
            session.foreign.push(target);
            return route.abort('blockedbyclient');
        });
        // Chromium asks before a page reaches a loopback address from one it
        // did not load from the network, as with the host pages served here.
        await context.grantPermissions(['local-network-access']);
        await context.addInitScript(trackFetches);
        if (init) await context.addInitScript(init);
        const page = await context.newPage();
        session.page = page;
        page.on('request', (r) => session.requests.push({ method: r.method(), url: r.url() }));
        page.on('dialog', (d) => {
            session.dialogs.push(d.message());
            d.dismiss().catch(() => {});
        });
        page.on('pageerror', (e) => session.errors.push(e.message));
        for (const [glob, handler] of Object.entries(pageRoutes)) await page.route(glob, handler);

        if (clock) {
            // Paused: the page's timers fire only when a test moves the clock.
            const now = Date.now();
            await page.clock.install({ time: now });
            await page.clock.pauseAt(now + 1000);
        }
        await page.goto(url);
        return session;
    }
}

// Waits until no fetch of the page (or of its first frame running the admin
// page, when given a Frame) is in flight.
export async function idle(target, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        if ((await target.evaluate(() => window.__inflight)) === 0) return;
        await sleep(10);
    }
    throw new Error('page still has requests in flight');
}

// Lets the popover set-up retry once (it first runs before the deferred
// bundle) and waits until the popover exists. Takes a Page or a Frame.
export async function popoverReady(target) {
    await pageOf(target).clock.runFor(300);
    await target.waitForFunction(() => pop !== null, null, { polling: 20 });
}

export function saveScreenshot(page, name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    return page.screenshot({ path: path.join(ARTIFACTS, name), animations: 'disabled' });
}

// Paths requested from the service, without origin and query.
export function servicePaths(session, origin) {
    return session.requests.filter((r) => r.url.startsWith(origin)).map((r) => `${r.method} ${new URL(r.url).pathname}`);
}

// Runs `fn` for each case in turn; a failure names its case.
export async function eachCase(cases, fn) {
    for (const c of cases) {
        try {
            await fn(c);
        } catch (e) {
            e.message = `[case: ${c.name}] ${e.message}`;
            throw e;
        }
    }
}
