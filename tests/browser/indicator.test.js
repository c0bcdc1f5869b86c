// The connection indicator: the dot's three states, the popover's rows and
// "Recheck", the probe rules, the poll timer, and a page without Bootstrap.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { clickDot, dotState, fadedOut, openPopover, popoverContent, popoverOpen, tableRows, text } from './lib/dom.js';
import { eachCase, idle, popoverReady } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const LOOK = {
    connected: { className: '', label: 'Connection: Connected', background: 'rgb(25, 135, 84)', animation: 'cs-pulse 2s infinite' },
    'backend-down': {
        className: 'backend-down',
        label: 'Connection: Backend Down',
        background: 'rgb(240, 165, 0)',
        animation: 'cs-pulse 3s infinite',
    },
    disconnected: { className: 'disconnected', label: 'Connection: Disconnected', background: 'rgb(220, 53, 69)', animation: 'none' },
};
const HEADING = {
    connected: ['Connected', 'rgb(63, 185, 80)'],
    'backend-down': ['Backend Down', 'rgb(240, 165, 0)'],
    disconnected: ['Disconnected', 'rgb(248, 81, 73)'],
};

const indicatorVars = () => ({ state, uiOk, uiDetail, backendOk, backendDetail });

describe('connection indicator', { timeout: 120000 }, () => {
    const suite = stackPerSuite({ reset: true, pages: true, errors: false });

    async function open(options) {
        suite.session = await suite.stack.open(options);
        await idle(suite.session.page);
        return suite.session.page;
    }

    test('each state has its look and its popover', async () => {
        const cases = [
            {
                name: 'connected',
                state: 'connected',
                rows: [
                    ['✅ UI Server', 'zarn_indexer_ui'],
                    ['✅ Backend', 'responding'],
                ],
            },
            {
                name: 'backend answers an error',
                setup: () => {
                    suite.stack.backend.replies['rpc.health'] = { error: { code: -32001, message: 'index locked' } };
                },
                state: 'backend-down',
                rows: [
                    ['✅ UI Server', 'zarn_indexer_ui'],
                    ['❌ Backend', 'index locked'],
                ],
            },
            {
                name: 'backend not listening',
                setup: () => suite.stack.stopBackend(),
                state: 'backend-down',
                rows: [
                    ['✅ UI Server', 'zarn_indexer_ui'],
                    ['❌ Backend', 'Backend unavailable'],
                ],
            },
            {
                name: 'health answers 503 from the start',
                afterLoad: async (page) => {
                    await page.route('**/indexer/health', (route) => route.fulfill({ status: 503, body: '' }));
                    await page.reload();
                    await idle(page);
                },
                state: 'disconnected',
                // The backend is not probed while the service's probe fails.
                rows: [
                    ['❌ UI Server', 'HTTP 503'],
                    ['⚪ Backend', 'not checked'],
                ],
            },
            {
                name: 'service stops after the page loaded',
                afterLoad: async (page) => {
                    await suite.stack.stopService();
                    await page.evaluate(() => poll());
                },
                state: 'disconnected',
                rows: [
                    ['❌ UI Server', 'HTTP 502'],
                    ['⚪ Backend', 'not checked'],
                ],
            },
        ];
        await eachCase(cases, async (c) => {
            suite.stack.backend?.reset();
            await c.setup?.();
            try {
                const page = await open();
                await c.afterLoad?.(page);
                assert.deepEqual(await dotState(page), LOOK[c.state]);
                await popoverReady(page);
                const shown = await openPopover(page);
                assert.equal(shown.title, 'Connection Status');
                assert.deepEqual([shown.heading, shown.headingColour], HEADING[c.state]);
                assert.deepEqual(shown.rows, c.rows);
                assert.match(shown.last, /^Last: \d{1,2}:\d{2}:\d{2}/);
                assert.equal(shown.button, '↺ Recheck');
                assert.deepEqual(suite.session.errors, []);
            } finally {
                await suite.session?.context.close();
                suite.session = undefined;
                if (!suite.stack.service) await suite.stack.startService();
                if (!suite.stack.backend) await suite.stack.startBackend();
            }
        });
    });

    test('probe outcomes, cycle by cycle', async () => {
        const page = await open();
        const json = (body, status = 200) => (route) => route.fulfill({ status, contentType: 'application/json', body });
        const cases = [
            {
                name: 'health names service and version',
                health: json('{"status":"ok","service":"x","version":"1.2"}'),
                want: { state: 'connected', uiOk: true, uiDetail: 'x v1.2', backendOk: true, backendDetail: 'responding' },
            },
            {
                name: 'empty service and version fall back',
                health: json('{"service":"","version":""}'),
                want: { state: 'connected', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: true, backendDetail: 'responding' },
            },
            {
                name: 'health body that is not JSON',
                health: (route) => route.fulfill({ status: 204 }),
                want: { state: 'connected', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: true, backendDetail: 'responding' },
            },
            {
                name: 'reply with neither result nor error is healthy',
                rpc: json('{"jsonrpc":"2.0","id":1}'),
                want: { state: 'connected', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: true, backendDetail: 'responding' },
            },
            {
                name: 'error without message',
                rpc: json('{"jsonrpc":"2.0","id":1,"error":{"code":-1}}'),
                want: { state: 'backend-down', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: false, backendDetail: '' },
            },
            {
                name: 'rpc fetch fails',
                rpc: (route) => route.abort('connectionreset'),
                want: { state: 'backend-down', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: false, backendDetail: 'Failed to fetch' },
            },
            {
                name: 'rpc reply that is not JSON',
                rpc: (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<html>Bad Gateway</html>' }),
                want: {
                    state: 'backend-down', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: false,
                    backendDetail: 'HTTP 502 Bad Gateway: the reply is not JSON',
                },
            },
            {
                name: "the service's refusal of a cross-site request",
                rpc: (route) => route.fulfill({ status: 403, contentType: 'text/plain; charset=utf-8', body: 'cross-origin request refused: http://x' }),
                want: {
                    state: 'backend-down', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: false,
                    backendDetail: 'HTTP 403: cross-origin request refused: http://x \u2014 see README, section Cross-site requests',
                },
            },
            {
                name: 'health 503 leaves the backend unchecked',
                health: json('{}', 503),
                want: { state: 'disconnected', uiOk: false, uiDetail: 'HTTP 503', backendOk: null, backendDetail: '' },
            },
            {
                name: 'health fetch fails',
                health: (route) => route.abort('connectionrefused'),
                want: { state: 'disconnected', uiOk: false, uiDetail: 'Failed to fetch', backendOk: null, backendDetail: '' },
            },
            {
                name: 'back to connected',
                want: { state: 'connected', uiOk: true, uiDetail: 'zarn_indexer_ui', backendOk: true, backendDetail: 'responding' },
            },
        ];
        await eachCase(cases, async (c) => {
            if (c.health) await page.route('**/indexer/health', c.health);
            if (c.rpc) await page.route('**/indexer/rpc', c.rpc);
            const probes = [];
            const onRequest = (r) => probes.push(`${r.method()} ${new URL(r.url()).pathname}`);
            page.on('request', onRequest);
            try {
                await page.evaluate(() => poll());
                assert.deepEqual(await page.evaluate(indicatorVars), c.want);
                assert.deepEqual(await dotState(page), LOOK[c.want.state]);
                const expected = c.want.uiOk ? ['GET /indexer/health', 'POST /indexer/rpc'] : ['GET /indexer/health'];
                assert.deepEqual(probes, expected);
            } finally {
                page.off('request', onRequest);
                await page.unrouteAll();
            }
        });
    });

    test('the backend probe is a fixed rpc.health request', async () => {
        const page = await open();
        const posted = page.waitForRequest((r) => r.postData()?.includes('rpc.health'));
        await page.evaluate(() => poll());
        const request = await posted;
        assert.equal(request.postData(), '{"jsonrpc":"2.0","id":1,"method":"rpc.health","params":{}}');
        assert.equal(request.headers()['content-type'], 'application/json');
    });

    test('a disconnected popover shows the backend as not checked', async () => {
        const page = await open();
        await popoverReady(page);
        await page.route('**/indexer/health', (route) => route.fulfill({ status: 503, body: '' }));
        await page.evaluate(() => poll());
        const shown = await openPopover(page);
        assert.deepEqual([shown.heading, shown.headingColour], HEADING.disconnected);
        assert.deepEqual(shown.rows, [
            ['❌ UI Server', 'HTTP 503'],
            ['⚪ Backend', 'not checked'],
        ]);
    });

    test('before the first cycle ends the popover has only heading and time', async () => {
        const page = await open();
        // A fresh page whose first probe does not answer yet.
        let held;
        await page.route('**/indexer/health', (route) => {
            held = route;
        });
        await page.reload();
        await popoverReady(page);
        const shown = await openPopover(page);
        assert.deepEqual([shown.heading, shown.headingColour], HEADING.connected);
        assert.deepEqual(shown.rows, []);
        assert.match(shown.last, /^Last: \d{1,2}:\d{2}:\d{2}/);
        assert.deepEqual(await dotState(page), LOOK.connected);
        await held?.fulfill({ status: 200, body: '{"status":"ok"}' });
    });

    test('Recheck runs a poll and closes the popover; clicks elsewhere close it', async () => {
        const page = await open();
        await popoverReady(page);
        assert.equal((await openPopover(page)).heading, 'Connected');

        suite.stack.backend.replies['rpc.health'] = { error: { code: -32002, message: 'compacting' } };
        suite.stack.forgetReceived();
        await page.click('.popover button');
        await idle(page);
        assert.equal(await popoverOpen(page), false);
        assert.deepEqual(suite.stack.backend.methods(), ['rpc.health']);
        assert.deepEqual(await dotState(page), LOOK['backend-down']);

        const shown = await openPopover(page);
        assert.deepEqual([shown.heading, shown.headingColour], HEADING['backend-down']);
        assert.deepEqual(shown.rows[1], ['❌ Backend', 'compacting']);

        // A second click on the dot closes it; so does a click anywhere else.
        await clickDot(page);
        assert.equal(await popoverOpen(page), false);
        await openPopover(page);
        await page.click('h1');
        assert.equal(await popoverOpen(page), false);

        // From the keyboard.
        await fadedOut(page);
        await page.focus('#status-dot');
        await page.keyboard.press('Enter');
        await page.clock.runFor(10);
        assert.equal((await popoverContent(page)).heading, 'Backend Down');
    });

    test('the indicator polls every 5000 ms', async () => {
        const page = await open();
        const healthChecks = () => suite.stack.backend.methods().filter((m) => m === 'rpc.health').length;
        const start = healthChecks();
        await page.clock.runFor(4900);
        await idle(page);
        assert.equal(healthChecks(), start);
        suite.stack.backend.replies['rpc.health'] = { error: { code: -32003, message: 'down' } };
        await page.clock.runFor(100);
        await idle(page);
        assert.equal(healthChecks(), start + 1);
        assert.deepEqual(await dotState(page), LOOK['backend-down']);
    });

    test('without Bootstrap there is no popover, and everything else works', async () => {
        const modes = [
            { name: 'tampered bundle fails the integrity check', bundle: 'tampered' },
            { name: 'no network to the CDN', bundle: 'offline' },
        ];
        await eachCase(modes, async (m) => {
            suite.stack.backend.reset();
            const page = await open({ bundle: m.bundle });
            // Past every retry of the popover set-up (and one refresh cycle).
            await page.clock.runFor(5500);
            await idle(page);
            assert.equal(await page.evaluate(() => typeof window.bootstrap), 'undefined');
            assert.equal(await page.evaluate(() => pop), null);
            await clickDot(page);
            assert.equal(await page.locator('.popover').count(), 0);
            assert.deepEqual(suite.session.errors, []);

            assert.equal(await text(page, '#status'), 'ok v0.1.3');
            assert.equal((await tableRows(page)).length, 2);
            assert.deepEqual(await dotState(page), LOOK.connected);
            suite.stack.backend.replies['rpc.health'] = { error: { code: -32004, message: 'x' } };
            await page.clock.runFor(5000);
            await idle(page);
            assert.deepEqual(await dotState(page), LOOK['backend-down']);
            await suite.session.context.close();
            suite.session = undefined;
        });
    });
});
