// The page says so when something is wrong: the header shows the backend's
// error, a table that never loaded says why, figures a refresh could not renew
// are marked stale beside the time they were last good, the indicator does not vouch
// for a backend it did not probe, and on a narrow screen nothing scrolls
// sideways. Each failure is followed by its recovery.
import assert from 'node:assert/strict';
import { after, afterEach, describe, test } from 'node:test';
import { DemoBackend } from '../lib/demo.js';
import { computed, dotState, fadedOut, openPopover, popoverContent, popoverOpen, tableRows, text } from './lib/dom.js';
import { eachCase, idle, popoverReady, saveScreenshot } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const GREEN = 'rgb(25, 135, 84)';
const RED = 'rgb(220, 53, 69)';
const CARDS = ['2', '1,234,567', '25h 1m'];
const UNDIMMED = { cardsStale: false, tableStale: false, cardsOpacity: '1', tableOpacity: '1', cardsFrame: 'solid', tableFrame: 'none' };
// The dashboard after a good refresh at `time`.
const healthy = (time) => ({
    status: 'ok v0.1.3',
    statusClass: 'status ok',
    cards: CARDS,
    cardsUpdated: `updated ${time}`,
    tableUpdated: `updated ${time}`,
    ...UNDIMMED,
});
const FULL_TABLE = [
    ['articles', '1,200,000', '5120.0 MB', 'open'],
    ['logs', '34,567', '2.0 KB', 'indexing'],
];

// Header, cards, table and the two "updated" stamps, as a person reads them.
async function dashboard(page) {
    return page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        return {
            status: el('status').textContent,
            statusClass: el('status').className,
            cards: ['db-count', 'total-docs', 'uptime'].map((id) => el(id).textContent),
            cardsUpdated: el('cards-updated').textContent,
            tableUpdated: el('table-updated').textContent,
            cardsStale: el('cards').classList.contains('stale'),
            tableStale: el('db-table-wrap').classList.contains('stale'),
            cardsOpacity: getComputedStyle(el('cards')).opacity,
            tableOpacity: getComputedStyle(el('db-table-wrap')).opacity,
            cardsFrame: getComputedStyle(el('cards').querySelector('.card')).borderTopStyle,
            tableFrame: getComputedStyle(el('db-table-wrap')).outlineStyle,
        };
    });
}

// A local time this afternoon a year ahead: 24-hour and zero-padded fields show.
const at = (h, m, s) => new Date(new Date().getFullYear() + 1, 0, 2, h, m, s);

describe('a truthful admin page', { timeout: 180000 }, () => {
    const suite = stackPerSuite({ reset: true, pages: true });
    afterEach(async () => {
        if (!suite.stack.service) await suite.stack.startService();
        if (!suite.stack.backend) await suite.stack.startBackend();
    });

    async function open(options) {
        suite.session = await suite.stack.open(options);
        await idle(suite.session.page);
        return suite.session.page;
    }

    async function cycle(page) {
        await page.evaluate(() => Promise.all([refresh(), poll()]));
        await idle(page);
    }

    test('the header shows the backend error instead of the last good ping, and recovers', async () => {
        const page = await open();
        await suite.stack.stopBackend();
        await cycle(page);
        assert.equal(await text(page, '#status'), 'Backend unavailable');
        assert.equal(await page.getAttribute('#status', 'class'), 'status err');
        assert.equal((await computed(page, '#status', ['color'])).color, RED);
        assert.equal((await dotState(page)).className, 'backend-down');

        // Any error message of the backend's own, not only the proxy's.
        await suite.stack.startBackend();
        suite.stack.backend.replies['server.ping'] = { error: { code: -32010, message: 'index is being rebuilt' } };
        await cycle(page);
        assert.equal(await text(page, '#status'), 'index is being rebuilt');
        assert.equal(await page.getAttribute('#status', 'class'), 'status err');

        suite.stack.backend.reset();
        await cycle(page);
        assert.equal(await text(page, '#status'), 'ok v0.1.3');
        assert.equal(await page.getAttribute('#status', 'class'), 'status ok');
        assert.equal((await computed(page, '#status', ['color'])).color, GREEN);
    });

    test('a page opened while the backend is down says so, then fills in', async () => {
        await suite.stack.stopBackend();
        const page = await open();
        assert.deepEqual(await dashboard(page), {
            status: 'Backend unavailable',
            statusClass: 'status err',
            cards: ['-', '-', '-'],
            // Nothing was ever good: no stamp, and nothing marked stale that was never shown.
            cardsUpdated: '',
            tableUpdated: '',
            ...UNDIMMED,
        });
        assert.deepEqual(await tableRows(page), [['Backend unavailable']]);
        assert.equal(await page.getAttribute('#db-table td', 'colspan'), '4');

        await suite.stack.startBackend();
        await cycle(page);
        assert.equal(await text(page, '#status'), 'ok v0.1.3');
        assert.deepEqual((await dashboard(page)).cards, CARDS);
        assert.deepEqual(await tableRows(page), FULL_TABLE);
    });

    test('figures a refresh could not renew are marked stale beside the time they were last good', async () => {
        const page = await open();
        await page.clock.setSystemTime(at(13, 5, 9));
        await cycle(page);
        assert.deepEqual(await dashboard(page), healthy('13:05:09'));

        const cases = [
            {
                name: 'backend stopped: both areas stale',
                fail: () => suite.stack.stopBackend(),
                stale: { cards: true, table: true },
            },
            {
                name: 'only db.list fails: the cards are renewed, the table is not',
                fail: () => {
                    suite.stack.backend.replies['db.list'] = { error: { code: -32001, message: 'busy' } };
                },
                stale: { cards: false, table: true },
            },
            {
                name: 'the service is gone (502 from the proxy)',
                fail: () => suite.stack.stopService(),
                stale: { cards: true, table: true },
            },
        ];
        let good = '13:05:09';
        let minute = 10;
        await eachCase(cases, async (c) => {
            await c.fail();
            await page.clock.setSystemTime(at(13, minute++, 0));
            await cycle(page);
            const shown = await dashboard(page);
            const failed = `refresh failed; figures from ${good}`;
            assert.equal(shown.cardsUpdated, c.stale.cards ? failed : `updated 13:${minute - 1}:00`);
            assert.equal(shown.tableUpdated, failed);
            assert.deepEqual([shown.cardsStale, shown.tableStale], [c.stale.cards, c.stale.table]);
            // Stale shows as words and a dashed frame; the figures keep their full contrast.
            assert.deepEqual([shown.cardsFrame, shown.tableFrame], [c.stale.cards ? 'dashed' : 'solid', 'dashed']);
            assert.deepEqual([shown.cardsOpacity, shown.tableOpacity], ['1', '1']);
            // The last good figures stay readable rather than being replaced by the error.
            assert.deepEqual(await tableRows(page), FULL_TABLE);
            assert.deepEqual(shown.cards, CARDS);

            if (c.name.startsWith('backend stopped')) {
                await popoverReady(page);
                await openPopover(page);
                await saveScreenshot(page, 'backend-down.png');
                await page.click('h1');
            }

            // A good refresh clears both marks and moves the stamps on.
            if (!suite.stack.service) await suite.stack.startService();
            if (!suite.stack.backend) await suite.stack.startBackend();
            suite.stack.backend.reset();
            await page.clock.setSystemTime(at(13, minute++, 30));
            good = `13:${minute - 1}:30`;
            await cycle(page);
            assert.deepEqual(await dashboard(page), healthy(good));
        });
    });

    test('the indicator does not vouch for a backend its cycle did not probe', async () => {
        const cases = [
            { name: 'service stopped', fail: () => suite.stack.stopService(), detail: 'HTTP 502' },
            {
                name: 'proxy answers 502 for the service',
                fail: (page) => page.route('**/indexer/health', (route) => route.fulfill({ status: 502, body: 'Bad Gateway' })),
                detail: 'HTTP 502',
            },
        ];
        await eachCase(cases, async (c) => {
            const page = await open();
            await popoverReady(page);
            assert.deepEqual((await openPopover(page)).rows[1], ['✅ Backend', 'responding']);
            await page.click('h1');

            await c.fail(page);
            await cycle(page);
            assert.equal((await dotState(page)).className, 'disconnected');
            const shown = await openPopover(page);
            assert.deepEqual(shown.rows, [
                ['❌ UI Server', c.detail],
                ['⚪ Backend', 'not checked'],
            ]);
            if (c.name === 'service stopped') await saveScreenshot(page, 'service-down.png');
            await page.click('h1');

            // The next cycle that reaches the service probes the backend again.
            if (!suite.stack.service) await suite.stack.startService();
            await page.unrouteAll();
            await cycle(page);
            assert.equal((await dotState(page)).className, '');
            assert.deepEqual((await openPopover(page)).rows, [
                ['✅ UI Server', 'zarn_indexer_ui'],
                ['✅ Backend', 'responding'],
            ]);
            await suite.session.context.close();
            suite.session = undefined;
        });
    });

    test('Escape closes the popover, and from inside it gives the focus back to the dot', async () => {
        const page = await open();
        await popoverReady(page);
        await openPopover(page);
        await page.keyboard.press('Escape');
        await page.clock.runFor(10);
        assert.equal(await popoverOpen(page), false);

        await openPopover(page);
        await page.focus('.popover button');
        await page.keyboard.press('Escape');
        await page.clock.runFor(10);
        assert.equal(await popoverOpen(page), false);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'status-dot');

        // Escape with nothing open changes nothing; the dot still opens it.
        await fadedOut(page);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Enter');
        await page.clock.runFor(10);
        assert.equal((await popoverContent(page)).heading, 'Connected');
    });

    test("without Bootstrap the dot's title carries the popover's rows", async () => {
        const page = await open({ bundle: 'offline' });
        await page.clock.runFor(5500);
        await idle(page);
        assert.equal(await page.evaluate(() => pop), null);
        const dot = async () => ({
            title: await page.getAttribute('#status-dot', 'title'),
            label: await page.getAttribute('#status-dot', 'aria-label'),
        });
        const steps = [
            {
                name: 'connected',
                title: 'Connection: Connected\n✅ UI Server: zarn_indexer_ui\n✅ Backend: responding',
                label: 'Connection: Connected',
            },
            {
                name: 'backend stopped',
                change: () => suite.stack.stopBackend(),
                title: 'Connection: Backend Down\n✅ UI Server: zarn_indexer_ui\n❌ Backend: Backend unavailable',
                label: 'Connection: Backend Down',
            },
            {
                name: 'service stopped',
                change: () => suite.stack.stopService(),
                title: 'Connection: Disconnected\n❌ UI Server: HTTP 502\n⚪ Backend: not checked',
                label: 'Connection: Disconnected',
            },
            {
                name: 'both back',
                change: async () => {
                    await suite.stack.startService();
                    await suite.stack.startBackend();
                },
                title: 'Connection: Connected\n✅ UI Server: zarn_indexer_ui\n✅ Backend: responding',
                label: 'Connection: Connected',
            },
        ];
        await eachCase(steps, async (s) => {
            await s.change?.();
            await cycle(page);
            assert.deepEqual(await dot(), { title: s.title, label: s.label });
        });
    });

    test('with Bootstrap the title stays the label, as the popover shows the rows', async () => {
        const page = await open();
        await popoverReady(page);
        await cycle(page);
        assert.equal(await page.getAttribute('#status-dot', 'title'), 'Connection: Connected');
    });

    test('narrow screens never scroll sideways', async () => {
        const longName = 'customer_archive_' + 'x'.repeat(180);
        const data = [
            {
                name: "the demo's data",
                setup: async () => {
                    await suite.stack.stopBackend();
                    return DemoBackend.start({ home: suite.stack.home });
                },
            },
            {
                name: 'a long database name',
                setup: () => {
                    suite.stack.backend.replies['db.list'] = {
                        result: { databases: [{ name: longName, doc_count: 12345678, size_bytes: 661, status: 'indexing' }] },
                    };
                },
                wide: true,
            },
            {
                name: 'a long error in the header',
                setup: () => {
                    const message = 'backend refused: ' + 'y'.repeat(120);
                    for (const m of ['server.ping', 'server.stats', 'db.list']) {
                        suite.stack.backend.replies[m] = { error: { code: -32603, message } };
                    }
                },
            },
        ];
        await eachCase(data, async (d) => {
            const demo = await d.setup();
            try {
                const page = await open();
                for (const width of [320, 375]) {
                    await page.setViewportSize({ width, height: 700 });
                    await cycle(page);
                    const shown = await page.evaluate(() => {
                        const wrap = document.getElementById('db-table-wrap');
                        const sizes = [...document.querySelectorAll('#db-table tr')]
                            .filter((r) => r.cells.length === 4)
                            .map((r) => ({ text: r.cells[2].textContent, whiteSpace: getComputedStyle(r.cells[2]).whiteSpace }));
                        return {
                            scrollWidth: document.documentElement.scrollWidth,
                            viewport: window.innerWidth,
                            wrapScrolls: wrap.scrollWidth > wrap.clientWidth,
                            overflowX: getComputedStyle(wrap).overflowX,
                            sizes,
                            rows: document.querySelectorAll('#db-table tr').length,
                        };
                    });
                    assert.equal(shown.scrollWidth, width, `page width at ${width} px`);
                    assert.equal(shown.viewport, width);
                    assert.equal(shown.overflowX, 'auto');
                    for (const size of shown.sizes) assert.equal(size.whiteSpace, 'nowrap', size.text);
                    if (d.wide) {
                        assert.ok(shown.wrapScrolls, 'the table scrolls inside its card');
                        assert.deepEqual(shown.sizes.map((s) => s.text), ['661 B']);
                    }
                    if (demo) assert.ok(shown.rows >= 2, 'the demo lists its databases');
                }
                if (demo) assert.equal(await text(page, '#status'), 'ok v0.1.3');
                if (demo) await saveScreenshot(page, 'narrow-demo-375.png');
                await suite.session.context.close();
                suite.session = undefined;
            } finally {
                await demo?.stop();
                if (demo) await suite.stack.startBackend();
            }
        });
    });
});
