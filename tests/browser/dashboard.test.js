// The dashboard: cards, table and header status from the backend's replies,
// the formatting rules, failures, the mount prefix and the refresh timer.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { computed, tableRows, text } from './lib/dom.js';
import { BUNDLE_URL, eachCase, idle, servicePaths } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const GREEN = 'rgb(25, 135, 84)';
const RED = 'rgb(220, 53, 69)';
const MUTED = 'rgb(173, 181, 189)';

describe('dashboard', { timeout: 120000 }, () => {
    const suite = stackPerSuite({ reset: true, pages: true });

    async function open(options) {
        suite.session = await suite.stack.open(options);
        await idle(suite.session.page);
        return suite.session.page;
    }

    test('cards, table and header status come from the backend replies', async () => {
        const page = await open();
        assert.equal(await text(page, '#status'), 'ok v0.1.3');
        assert.equal(await page.getAttribute('#status', 'class'), 'status ok');
        assert.equal((await computed(page, '#status', ['color'])).color, GREEN);
        assert.equal(await text(page, '#db-count'), '2');
        assert.equal(await text(page, '#total-docs'), '1,234,567');
        assert.equal(await text(page, '#uptime'), '25h 1m');
        assert.deepEqual(await tableRows(page), [
            ['articles', '1,200,000', '5120.0 MB', 'open'],
            ['logs', '34,567', '2.0 KB', 'indexing'],
        ]);
        assert.equal(await page.locator('#db-table .badge').count(), 2);

        // One update asks the three methods in order, each with empty params, then the
        // selection on its own (this backend has no db.info, so nothing more).
        const updates = suite.stack.backend.received.filter((r) => r.method !== 'rpc.health');
        assert.deepEqual(
            updates.map((r) => [r.method, r.params]),
            [
                ['server.ping', {}],
                ['server.stats', {}],
                ['db.list', {}],
                ['db.info', {}],
            ],
        );
    });

    test('each request is a JSON-RPC envelope with a millisecond id', async () => {
        const before = Date.now();
        const page = await open();
        const bodies = [];
        page.on('request', (r) => r.url().endsWith('/rpc') && bodies.push(r.postData()));
        const headers = [];
        page.on('request', (r) => r.url().endsWith('/rpc') && headers.push(r.headers()['content-type']));
        await page.evaluate(() => refresh());
        assert.equal(bodies.length, 3);
        assert.deepEqual(headers, ['application/json', 'application/json', 'application/json']);
        const methods = [];
        for (const body of bodies) {
            const match = body.match(/^\{"jsonrpc":"2\.0","method":"([a-z.]+)","params":\{\},"id":(\d+)\}$/);
            assert.ok(match, body);
            methods.push(match[1]);
            assert.ok(Number(match[2]) >= before, `id ${match[2]} is the time in ms`);
        }
        assert.deepEqual(methods, ['server.ping', 'server.stats', 'db.list']);
    });

    test('the table shows what db.list returns', async () => {
        const loading = [['Loading...']];
        const cases = [
            { name: 'empty list', result: { databases: [] }, rows: [['No databases']] },
            {
                name: 'status missing, null or empty reads open',
                result: {
                    databases: [
                        { name: 'a', doc_count: 0, size_bytes: 0 },
                        { name: 'b', doc_count: 1, size_bytes: 1024, status: null },
                        { name: 'c', doc_count: 1000, size_bytes: 1048576, status: '' },
                    ],
                },
                rows: [
                    ['a', '0', '0 B', 'open'],
                    ['b', '1', '1.0 KB', 'open'],
                    ['c', '1,000', '1.0 MB', 'open'],
                ],
            },
            { name: 'entry without counts', result: { databases: [{ name: 'n' }] }, rows: [['n', '-', '-', 'open']] },
            { name: 'result without databases', result: { count: 0 }, rows: loading },
            { name: 'JSON-RPC error', error: { code: -32001, message: 'busy' }, rows: [['busy']] },
        ];
        await eachCase(cases, async (c) => {
            suite.stack.backend.replies['db.list'] = c.error ? { error: c.error } : { result: c.result };
            const page = await open();
            assert.deepEqual(await tableRows(page), c.rows);
            if (c.rows.length === 1 && c.rows[0].length === 1) {
                const cell = page.locator('#db-table td');
                assert.equal(await cell.getAttribute('colspan'), '4');
                assert.equal((await computed(page, '#db-table td', ['color'])).color, MUTED);
            }
            // The header is unaffected by the table's outcome.
            assert.equal(await text(page, '#status'), 'ok v0.1.3');
            await suite.session.context.close();
            suite.session = undefined;
        });
    });

    test('formatting rules, evaluated in the page', async () => {
        const page = await open();
        const cases = {
            fmtSize: [
                [0, '0 B'],
                [1023, '1023 B'],
                [1024, '1.0 KB'],
                [1536, '1.5 KB'],
                [1048575, '1024.0 KB'],
                [1048576, '1.0 MB'],
                [5368709120, '5120.0 MB'],
                [null, '-'],
                [undefined, '-'],
            ],
            fmtUptime: [
                [0, '0s'],
                [59, '59s'],
                [60, '1m 0s'],
                [3599, '59m 59s'],
                [3600, '1h 0m'],
                [90061, '25h 1m'],
                [null, '-'],
                [undefined, '-'],
            ],
            fmt: [
                [0, '0'],
                [999, '999'],
                [1234567, '1,234,567'],
                [null, '-'],
                [undefined, '-'],
            ],
        };
        for (const [fn, rows] of Object.entries(cases)) {
            const got = await page.evaluate(([name, inputs]) => inputs.map((v) => window[name](v)), [fn, rows.map(([v]) => v)]);
            rows.forEach(([input, want], i) => assert.equal(got[i], want, `${fn}(${input})`));
        }
        // A member missing from the result reads "-".
        assert.equal(await page.evaluate(() => fmt({}.total_docs)), '-');
    });

    test('numbers follow the browser locale', async () => {
        const page = await open({ locale: 'de-DE' });
        assert.equal(await page.evaluate(() => fmt(1234567)), '1.234.567');
        assert.equal(await text(page, '#total-docs'), '1.234.567');
    });

    test('backend errors show in the header and leave the cards as they are', async () => {
        const cases = [
            {
                name: 'no backend listening',
                setup: () => suite.stack.stopBackend(),
                want: { status: 'Backend unavailable', className: 'status err', cards: ['-', '-', '-'] },
                rows: [['Backend unavailable']],
            },
            {
                name: 'every method answers an error',
                setup: () => {
                    for (const m of ['server.ping', 'server.stats', 'db.list']) {
                        suite.stack.backend.replies[m] = { error: { code: -32603, message: 'Internal error' } };
                    }
                },
                want: { status: 'Internal error', className: 'status err', cards: ['-', '-', '-'] },
                rows: [['Internal error']],
            },
            {
                name: 'only the ping fails; later steps still run',
                setup: () => {
                    suite.stack.backend.replies['server.ping'] = { error: { code: -32603, message: 'Internal error' } };
                },
                want: { status: 'Internal error', className: 'status err', cards: ['2', '1,234,567', '25h 1m'] },
                rows: [
                    ['articles', '1,200,000', '5120.0 MB', 'open'],
                    ['logs', '34,567', '2.0 KB', 'indexing'],
                ],
            },
        ];
        await eachCase(cases, async (c) => {
            suite.stack.backend.reset();
            await c.setup();
            try {
                const page = await open();
                assert.equal(await text(page, '#status'), c.want.status);
                assert.equal(await page.getAttribute('#status', 'class'), c.want.className);
                assert.equal((await computed(page, '#status', ['color'])).color, RED);
                const cards = [await text(page, '#db-count'), await text(page, '#total-docs'), await text(page, '#uptime')];
                assert.deepEqual(cards, c.want.cards);
                assert.deepEqual(await tableRows(page), c.rows);
            } finally {
                await suite.session?.context.close();
                suite.session = undefined;
                if (!suite.stack.backend) await suite.stack.startBackend();
            }
        });
    });

    test('a backend that stops answering later keeps the last values', async () => {
        const page = await open();
        await suite.stack.stopBackend();
        try {
            await page.evaluate(() => refresh());
            assert.equal(await text(page, '#status'), 'Backend unavailable');
            assert.equal(await text(page, '#total-docs'), '1,234,567');
            assert.equal((await tableRows(page)).length, 2);
        } finally {
            await suite.stack.startBackend();
        }
    });

    test('network failure or a reply that is not JSON reads "disconnected"', async () => {
        const page = await open();
        const failures = [
            { name: 'fetch fails', handler: (route) => route.abort('connectionrefused') },
            {
                name: 'proxy answers HTML',
                handler: (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<html>Bad Gateway</html>' }),
            },
            { name: 'empty body', handler: (route) => route.fulfill({ status: 200, body: '' }) },
            {
                // Only the service's own refusal reads as one (fronts.test.js).
                name: "a front's own 403 page",
                handler: (route) => route.fulfill({ status: 403, contentType: 'text/html', body: '<html><h1>403 Forbidden</h1></html>' }),
            },
        ];
        await eachCase(failures, async (f) => {
            await page.route('**/indexer/rpc', f.handler);
            await page.evaluate(() => refresh());
            assert.equal(await text(page, '#status'), 'disconnected');
            assert.equal(await page.getAttribute('#status', 'class'), 'status err');
            assert.equal((await computed(page, '#status', ['color'])).color, RED);
            // Cards and table keep their last values.
            assert.equal(await text(page, '#db-count'), '2');
            assert.equal((await tableRows(page))[0][0], 'articles');

            await page.unroute('**/indexer/rpc');
            await page.evaluate(() => refresh());
            assert.equal(await text(page, '#status'), 'ok v0.1.3');
            assert.equal(await page.getAttribute('#status', 'class'), 'status ok');
        });
    });

    test('a failure mid-update skips the remaining steps', async () => {
        const page = await open();
        suite.stack.backend.replies['db.list'] = { result: { databases: [] } };
        suite.stack.forgetReceived();
        await page.route('**/indexer/rpc', async (route) => {
            if (route.request().postData().includes('server.stats')) return route.abort('connectionreset');
            return route.fallback();
        });
        await page.evaluate(() => refresh());
        assert.equal(await text(page, '#status'), 'disconnected');
        assert.deepEqual(suite.stack.backend.methods(), ['server.ping']);
        assert.equal((await tableRows(page))[0][0], 'articles');
    });

    test('requests go under the mount prefix', async () => {
        const mounts = [
            { name: 'under /indexer/', url: () => suite.stack.prefixedUrl, base: '/indexer' },
            { name: 'at the root', url: () => suite.stack.rootUrl, base: '' },
        ];
        await eachCase(mounts, async (m) => {
            const page = await open({ url: m.url() });
            assert.equal(await page.evaluate(() => BASE_PATH), m.base);
            assert.equal(await text(page, '#status'), 'ok v0.1.3');
            const paths = new Set(servicePaths(suite.session, suite.stack.origin));
            assert.deepEqual(
                [...paths].sort(),
                [`GET ${m.base}/`, `GET ${m.base}/health`, `GET ${m.base}/metrics`, `GET ${m.base}/openrpc.json`, `POST ${m.base}/rpc`].sort(),
            );
            // Nothing is loaded from outside but the Bootstrap bundle.
            assert.deepEqual(suite.session.foreign, []);
            const outside = suite.session.requests.filter((r) => !r.url.startsWith(suite.stack.origin)).map((r) => r.url);
            assert.deepEqual(outside, [BUNDLE_URL]);
            await suite.session.context.close();
            suite.session = undefined;
        });
    });

    test('the dashboard refreshes every 5000 ms', async () => {
        const page = await open();
        const pings = () => suite.stack.backend.methods().filter((m) => m === 'server.ping').length;
        const start = pings();
        await page.clock.runFor(4900);
        await idle(page);
        assert.equal(pings(), start);
        suite.stack.backend.replies['server.stats'] = { result: { databases: 7, total_docs: 0, uptime_secs: 59 } };
        await page.clock.runFor(100);
        await idle(page);
        assert.equal(pings(), start + 1);
        assert.equal(await text(page, '#db-count'), '7');
        assert.equal(await text(page, '#total-docs'), '0');
        assert.equal(await text(page, '#uptime'), '59s');
        await page.clock.runFor(5000);
        await idle(page);
        assert.equal(pings(), start + 2);
    });
});
