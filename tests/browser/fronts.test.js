// The page through the fronts operators put before the service, opened by a host name over plain
// HTTP on a port of its own, as people reach it. Chromium sends Sec-Fetch-Site only to loopback
// and HTTPS origins, so here the page's POSTs carry only Origin, and the service has to
// recognise its own page from Host or X-Forwarded-Host. Each front: the page works (or, when
// nothing the service sees names the page's host, says why it is refused), and a page of
// another site cannot change the backend through /rpc in any way a browser lets it try.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { backendSocketOf, makeTempDir, Service, sleep, uiSocketOf } from '../lib/harness.js';
import { FakeBackend } from '../blackbox/fake_backend.js';
import { findCaddy, startCaddy } from './lib/caddy.js';
import { launchChromium } from './lib/chromium.js';
import { popoverContent, tableRows, text } from './lib/dom.js';
import { DEPLOY, startNginx } from './lib/nginx.js';
import { ARTIFACTS, BUNDLE, BUNDLE_URL } from './lib/stack.js';

const PAGE_HOST = 'zarn.test';
const FOREIGN_HOST = 'evil.test';
// The shipped proxy settings, and their Host line that operators change.
const PROXY_SETTINGS = 'zarn_indexer_ui.location.conf';
const SNIPPET_HOST = 'proxy_set_header Host $http_host;';
const CADDYFILE = fs.readFileSync(path.join(DEPLOY, '..', 'caddy', 'Caddyfile'), 'utf8');
const PING = '{"jsonrpc":"2.0","method":"server.ping","params":{},"id":7}';
const REFUSAL_POINTER = ' \u2014 see README, section Cross-site requests';

function edited(text, from, to) {
    assert.ok(text.includes(from), `the shipped file no longer holds ${from}`);
    return text.replace(from, to);
}

function server(port, body) {
    return `    server {\n        listen 127.0.0.1:${port};\n${body}\n    }`;
}

// An nginx on the public port in front of an inner one that mounts the service with the shipped
// snippet; `headers` are what the edge sets on the way in.
function behindEdge(headers) {
    return ([edge, inner], shipped) =>
        server(edge, `        location / {
            proxy_pass http://127.0.0.1:${inner};
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
${headers.map((h) => `            proxy_set_header ${h};`).join('\n')}
        }`) + '\n' + server(inner, `        server_name internal;\n        include ${shipped('zarn_indexer_ui.conf')};`);
}

// nginx mounting the service with the shipped snippet as it is.
function shippedSnippet(uiSocket, edit) {
    return startNginx({ uiSocket, edit, servers: ([port], shipped) => server(port, `        include ${shipped('zarn_indexer_ui.conf')};`) });
}

// nginx mounting the service with the shipped snippet, its Host line replaced by `host` (none
// when empty): the X-Forwarded-Host that the snippet also sets still names the page's host.
function snippetWith(host) {
    return (uiSocket) =>
        shippedSnippet(uiSocket, (name, text) => (name === PROXY_SETTINGS ? edited(text, SNIPPET_HOST, host) : text));
}

// The fronts, each by what the service then sees in Host and X-Forwarded-Host for a page at
// http://zarn.test:<port>/indexer/. With `refused` the page's own requests are refused: nothing
// the service sees names the host the browser used, and the page and the log must say so.
const FRONTS = [
    {
        // Host "zarn.test", without the port the Origin names; X-Forwarded-Host "zarn.test:<port>".
        name: 'nginx passing $host on a port of its own',
        start: snippetWith('proxy_set_header Host $host;'),
    },
    {
        // Host "zarn_indexer_ui", the upstream's name; X-Forwarded-Host "zarn.test:<port>".
        name: 'nginx without a Host line',
        start: snippetWith(''),
    },
    {
        // Host "internal", and X-Forwarded-Host "internal" from the inner nginx: nothing names the
        // page's host.
        name: 'an edge nginx rewriting Host without X-Forwarded-Host',
        start: (uiSocket) => startNginx({ uiSocket, count: 2, servers: behindEdge(['Host internal']) }),
        refused: true,
    },
    {
        // Host "internal"; X-Forwarded-Host "zarn.test:<port>", which the inner nginx passes on.
        name: 'an edge nginx rewriting Host and adding X-Forwarded-Host',
        start: (uiSocket) =>
            startNginx({ uiSocket, count: 2, servers: behindEdge(['Host internal', 'X-Forwarded-Host $http_host']) }),
    },
    {
        // Host empty (the upstream is a Unix socket); X-Forwarded-Host "zarn.test:<port>", the
        // Host the browser sent, which Caddy 2 sets by default in place of any the client sent.
        name: 'Caddy with header_up Host {upstream_hostport}',
        skip: !findCaddy() && 'caddy is not installed (scripts/install-deps.sh unpacks it)',
        start: (uiSocket) =>
            startCaddy({
                site: (port) =>
                    edited(
                        edited(
                            edited(CADDYFILE, 'example.com {', `http://:${port} {\n\tbind 127.0.0.1`),
                            '/run/zarn_indexer_ui/zarn_indexer_ui.sock',
                            uiSocket,
                        ),
                        'header_up X-Forwarded-Prefix /indexer',
                        'header_up X-Forwarded-Prefix /indexer\n\t\t\theader_up Host {upstream_hostport}',
                    ),
            }),
    },
    {
        // Host "zarn.test:<port>", as the browser sent it.
        name: 'the shipped nginx snippet',
        start: shippedSnippet,
    },
];

// A db.create of its own name for each attempt, so that the backend's record says which got in.
const create = (name) => JSON.stringify({ jsonrpc: '2.0', method: 'db.create', params: { name }, id: 1 });

// What a page of another site can send to the service's /rpc. `posts` is the number of POSTs
// the browser lets through to the service; the service must refuse each with 403.
const ATTACKS = [
    {
        name: 'text/plain fetch (no preflight)',
        posts: 1,
        run: (page, target) =>
            page.evaluate(async ({ target, body }) => {
                await fetch(target, { method: 'POST', mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body });
            }, { target, body: create('by_text_plain') }),
    },
    {
        // enctype text/plain writes name=value: the pair makes the body one JSON text.
        name: 'HTML form POST',
        posts: 1,
        run: async (page, target) => {
            const body = create('by_form');
            const split = body.indexOf('by_form');
            await Promise.all([
                page.waitForURL(target),
                page.evaluate(({ target, name, value }) => {
                    const form = document.createElement('form');
                    form.method = 'POST';
                    form.action = target;
                    form.enctype = 'text/plain';
                    const input = document.createElement('input');
                    input.name = name;
                    input.value = value;
                    form.append(input);
                    document.body.append(form);
                    form.submit();
                }, { target, name: body.slice(0, split), value: body.slice(split) }),
            ]);
            assert.match(await page.textContent('body'), /^cross-origin request refused: http:\/\/evil\.test:\d+$/);
        },
    },
    {
        // The service's preflight answer lets it through; the POST itself is refused.
        name: 'application/json fetch',
        posts: 1,
        run: async (page, target) => {
            const answer = await page.evaluate(async ({ target, body }) => {
                const res = await fetch(target, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
                return { status: res.status, text: await res.text() };
            }, { target, body: create('by_json') });
            assert.equal(answer.status, 403);
            assert.match(answer.text, /^cross-origin request refused: http:\/\/evil\.test:\d+$/);
        },
    },
    {
        // Claiming to be the page's own host: the preflight allows only content-type and
        // accept, so the browser sends no POST at all.
        name: 'fetch claiming X-Forwarded-Host',
        posts: 0,
        run: async (page, target) => {
            const error = await page.evaluate(async ({ target, body }) => {
                try {
                    await fetch(target, {
                        method: 'POST',
                        headers: { 'content-type': 'application/json', 'x-forwarded-host': new URL(target).host },
                        body,
                    });
                    return 'sent';
                } catch (e) {
                    return e.name;
                }
            }, { target, body: create('by_forwarded_host') });
            assert.equal(error, 'TypeError');
        },
    },
];

// The other site: a blank page at every path; a page at /with-icon/<name> names the icon
// /<name>.ico, and the site counts the icons asked of it.
async function startForeignSite() {
    const site = { icons: [] };
    site.server = http.createServer((req, res) => {
        if (req.url.endsWith('.ico')) {
            site.icons.push(req.url);
            res.writeHead(404).end();
            return;
        }
        const icon = req.url.startsWith('/with-icon/') ? `<link rel="icon" href="/${req.url.slice(11)}.ico">` : '';
        res.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><title>another site</title>${icon}<p>another site`);
    });
    await new Promise((resolve) => site.server.listen(0, '127.0.0.1', resolve));
    site.url = `http://${FOREIGN_HOST}:${site.server.address().port}/`;
    return site;
}

describe('behind real fronts, by a host name', { timeout: 240000 }, () => {
    let home;
    let backend;
    let service;
    let browser;
    let foreign;
    before(async () => {
        home = makeTempDir('zarn-fronts-');
        backend = await FakeBackend.start(backendSocketOf(home));
        service = await Service.start({ home });
        browser = await launchChromium({
            window: true,
            // Every other name resolves to nothing: no request leaves the machine.
            args: [`--host-resolver-rules=MAP ${PAGE_HOST} 127.0.0.1, MAP ${FOREIGN_HOST} 127.0.0.1, MAP * ~NOTFOUND`],
        });
        foreign = await startForeignSite();
    });
    after(async () => {
        await browser?.close();
        foreign?.server.close();
        await service?.stop();
        await backend?.stop();
        if (home) fs.rmSync(home, { recursive: true, force: true });
    });

    // A fresh browser context. With `bundle` its requests are routed, to serve the CDN bundle
    // from node_modules; otherwise they reach the fronts as they are: a routed context answers
    // CORS preflights itself and asks for no favicon.
    async function newPage({ bundle = false } = {}) {
        const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
        if (bundle) {
            await context.route(BUNDLE_URL, (route) =>
                route.fulfill({ status: 200, contentType: 'application/javascript', headers: { 'access-control-allow-origin': '*' }, body: BUNDLE }),
            );
        }
        const page = await context.newPage();
        const seen = { errors: [], warnings: [] };
        page.on('pageerror', (e) => seen.errors.push(e.message));
        page.on('console', (m) => m.type() === 'warning' && seen.warnings.push(m.text()));
        return { context, page, seen };
    }

    // The dashboard's first update and the indicator's first cycle have both answered.
    async function settled(page) {
        await page.waitForFunction(
            () => document.getElementById('status').textContent !== 'connecting...' && (uiOk === false || backendOk !== null),
            null,
            { polling: 20 },
        );
    }

    // What the console shows for the request in its box.
    async function consoleReply(page) {
        await page.click('#rpc-send');
        await page.waitForFunction(() => document.getElementById('query-results').textContent !== '', null, { polling: 20 });
        return text(page, '#query-results');
    }

    // The page at `url` shows the backend, its indicator says connected, and its console gets a
    // server.ping answered.
    async function checkPageWorks(url) {
        const { context, page, seen } = await newPage();
        try {
            await page.goto(url);
            await settled(page);
            const indicator = await page.evaluate(() => `${uiDetail}; ${backendDetail}`);
            assert.equal(await text(page, '#status'), 'ok v0.1.3', `indicator: ${indicator}`);
            assert.deepEqual((await tableRows(page)).map((row) => row[0]), ['articles', 'logs']);
            assert.deepEqual(await page.evaluate(() => [state, backendDetail]), ['connected', 'responding']);
            await page.fill('#query-input', PING);
            const shown = await consoleReply(page);
            assert.deepEqual(JSON.parse(shown), { jsonrpc: '2.0', result: { status: 'ok', version: '0.1.3' }, id: 7 }, shown);
            assert.deepEqual(seen.errors, []);
        } finally {
            await context.close();
        }
    }

    // Every attack of the foreign page, each from a fresh load of it: the service answers every
    // POST that gets through with 403, and no db.create reaches the backend.
    async function checkForeignRefused(target) {
        const { context, page } = await newPage();
        try {
            for (const attack of ATTACKS) {
                await page.goto(foreign.url);
                const statuses = [];
                const onResponse = (r) => r.request().method() === 'POST' && r.url() === target && statuses.push(r.status());
                page.on('response', onResponse);
                try {
                    await attack.run(page, target);
                } catch (e) {
                    e.message = `[attack: ${attack.name}] ${e.message}`;
                    throw e;
                } finally {
                    page.off('response', onResponse);
                }
                assert.deepEqual(statuses, Array(attack.posts).fill(403), `[attack: ${attack.name}] answers to its POSTs`);
            }
            assert.deepEqual(backend.methods().filter((m) => m === 'db.create'), []);
        } finally {
            await context.close();
        }
    }

    // The page at `url` shows the service's refusal of its requests, and the service's log has
    // a warning naming its origin.
    async function checkPageRefused(url) {
        const { context, page } = await newPage();
        try {
            await page.goto(url);
            await settled(page);
            const origin = new URL(url).origin;
            assert.equal(await text(page, '#status'), `HTTP 403: cross-origin request refused: ${origin}${REFUSAL_POINTER}`);
            assert.ok(service.stdout.split('\n').some((l) => l.includes(' WARN ') && l.includes(`"${origin}"`)), service.stdout);
        } finally {
            await context.close();
        }
    }

    for (const front of FRONTS) {
        const outcome = front.refused ? "the page is told why it is refused" : 'the page works';
        test(`${front.name}: ${outcome}, and another site's POSTs are refused`, { skip: front.skip }, async () => {
            const proxy = await front.start(uiSocketOf(home));
            try {
                const origin = `http://${PAGE_HOST}:${proxy.port}`;
                await (front.refused ? checkPageRefused : checkPageWorks)(`${origin}/indexer/`);
                await checkForeignRefused(`${origin}/indexer/rpc`);
            } finally {
                await proxy.stop();
            }
        });
    }

    test('a page opened with a user name and password in its address works', async () => {
        const proxy = await shippedSnippet(uiSocketOf(home));
        try {
            await checkPageWorks(`http://user:secret@${PAGE_HOST}:${proxy.port}/indexer/`);
        } finally {
            await proxy.stop();
        }
    });

    test('a page load asks for nothing outside the mount, no favicon either', async () => {
        const proxy = await shippedSnippet(uiSocketOf(home));
        const { context, page } = await newPage();
        try {
            await page.goto(`http://${PAGE_HOST}:${proxy.port}/indexer/`);
            await settled(page);
            // A page with an icon never asked for before, loaded after: once the browser has
            // asked for that, it would have asked for the admin page's long before.
            const icon = `icon-${process.pid}-${Date.now()}`;
            await (await context.newPage()).goto(`${foreign.url}with-icon/${icon}`);
            const deadline = Date.now() + 10000;
            while (!foreign.icons.includes(`/${icon}.ico`)) {
                assert.ok(Date.now() < deadline, 'the browser asks for no icon at all');
                await sleep(20);
            }
            const paths = fs.readFileSync(path.join(proxy.dir, 'access.log'), 'utf8').trim().split('\n').map((l) => l.split('"')[1]);
            assert.deepEqual(paths.filter((p) => !/^[A-Z]+ \/indexer\//.test(p)), []);
        } finally {
            await context.close();
            await proxy.stop();
        }
    });

    // A front that loses the page's host on the way: Host rewritten, no X-Forwarded-Host.
    test('a refusal of the page itself reads as what it is, in the header, table, indicator and console', async () => {
        const proxy = await startNginx({ uiSocket: uiSocketOf(home), count: 2, servers: behindEdge(['Host internal']) });
        const { context, page, seen } = await newPage({ bundle: true });
        try {
            const origin = `http://${PAGE_HOST}:${proxy.port}`;
            const refused = `HTTP 403: cross-origin request refused: ${origin}${REFUSAL_POINTER}`;
            await page.goto(`${origin}/indexer/`);
            await settled(page);
            assert.equal(await text(page, '#status'), refused);
            assert.equal(await page.getAttribute('#status', 'class'), 'status err');
            assert.deepEqual(await tableRows(page), [[refused]]);
            assert.deepEqual(await page.evaluate(() => [state, backendDetail]), ['backend-down', refused]);

            await page.waitForFunction(() => pop !== null, null, { polling: 20 });
            await page.click('#status-dot');
            const shown = await popoverContent(page);
            assert.deepEqual(shown.rows, [
                ['✅ UI Server', 'zarn_indexer_ui'],
                ['❌ Backend', refused],
            ]);
            fs.mkdirSync(ARTIFACTS, { recursive: true });
            await page.screenshot({
                path: path.join(ARTIFACTS, 'dashboard-cross-origin-refused.png'),
                clip: { x: 0, y: 0, width: 1200, height: 300 },
                animations: 'disabled',
            });

            assert.equal(await consoleReply(page), `Error: ${refused}`);
            assert.match(await text(page, '#rpc-reply-meta'), /^HTTP 403 Forbidden · \d+ ms$/);

            // More updates and cycles: the browser's console has the refusal once.
            await page.evaluate(() => Promise.all([refresh(), poll()]));
            assert.deepEqual(seen.warnings, [refused]);
            assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /not (valid )?JSON/);
            assert.deepEqual(seen.errors, []);
        } finally {
            await context.close();
            await proxy.stop();
        }
    });
});
