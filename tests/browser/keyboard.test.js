// The page by keyboard alone, as tables of steps: keys pressed (or a change behind the page),
// then where the focus is, what state the controls tell and what the live region said. The
// region's writes are counted by a MutationObserver, so a step that says nothing proves that
// nothing was written: a state that holds is not announced again on the next cycle.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { idle, popoverReady } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

// Every stop of Tab from the dot to the end of the console, with the popover closed.
const TAB_ORDER = [
    '#status-dot', '#db-table-wrap', 'row:articles', 'row:logs',
    '#db-schema-wrap', '#db-do-index-commit', '#db-do-index-reload', '#db-do-db-close', '#db-do-db-delete', 'summary',
    '#search-query', '#search-limit', '#search-run',
    '#rpc-method-picker', '#query-input', '#rpc-send', '#rpc-copy-reply', '#rpc-copy-curl', '#rpc-history', '#query-results',
];
const SELECTED = { result: { name: 'articles', doc_count: 1, size_bytes: 10, status: 'open' } };
const CYCLE = 5000;
const RECOVERED = 'Connected again: service and backend responding';
const rechecked = (rest) => new RegExp('^Rechecked at \\d{2}:\\d{2}:\\d{2}: ' + rest.replace(/[.()]/g, '\\$&') + '$');

// Records each write of the live region from now on.
function watchAnnouncer() {
    const region = document.getElementById('announcer');
    window.__said = [];
    new MutationObserver((records) => {
        for (const r of records) window.__said.push(r.type === 'characterData' ? r.target.data : region.textContent);
    }).observe(region, { childList: true, characterData: true, subtree: true });
}

// The focused element as the tables name it.
function focusName() {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    if (el.closest('.popover, .status-panel') && el.tagName === 'BUTTON') return 'recheck';
    if (el.dataset.name) return 'row:' + el.dataset.name;
    return el.id ? '#' + el.id : el.tagName.toLowerCase();
}

describe('the page by keyboard alone', { timeout: 180000 }, () => {
    const suite = stackPerSuite({ reset: true, pages: true });

    async function open(options) {
        suite.stack.backend.replies['db.info'] = SELECTED;
        suite.session = await suite.stack.open(options);
        const { page } = suite.session;
        await idle(page);
        await page.evaluate(watchAnnouncer);
        return page;
    }

    // Runs the steps in order. A step: `keys` pressed one by one (each followed by a moment of the
    // page's clock, for Bootstrap's zero-delay show and hide), or `act` run; `cycles` timer
    // cycles then run, and the page's requests are waited for (unless `settle` is false: one is
    // held on purpose). Checked after it: `focus`, `expanded` (the dot's aria-expanded), `said`
    // (the region's writes during the step, strings or patterns, in order) and `check`.
    async function walk(page, steps) {
        for (const [i, step] of steps.entries()) {
            const name = `step ${i + 1} (${step.name ?? step.keys?.join(' ')})`;
            await page.evaluate(() => (window.__said = []));
            await step.act?.(page);
            for (const key of step.keys ?? []) {
                await page.keyboard.press(key);
                await page.clock.runFor(10);
            }
            for (let c = 0; c < (step.cycles ?? 0); c++) {
                await page.clock.runFor(CYCLE);
                await idle(page);
            }
            if (step.settle !== false) await idle(page);
            // A popover fading out would take the next key as one more toggle.
            if (await page.locator('.popover:not(.show)').count()) await page.clock.runFor(400);
            if (step.focus) assert.equal(await page.evaluate(focusName), step.focus, `${name}: focus`);
            if (step.expanded !== undefined) {
                assert.equal(await page.getAttribute('#status-dot', 'aria-expanded'), String(step.expanded), `${name}: aria-expanded`);
            }
            if (step.said) {
                // Copying finishes on the clipboard's own time, not on a request's.
                await page.waitForFunction((n) => window.__said.length >= n, step.said.length, { polling: 20 });
                const said = await page.evaluate(() => window.__said);
                assert.equal(said.length, step.said.length, `${name}: writes of the live region ${JSON.stringify(said)}`);
                step.said.forEach((want, k) => (want instanceof RegExp ? assert.match(said[k], want, name) : assert.equal(said[k], want, name)));
            }
            await step.check?.(page, name);
        }
    }

    const backend = () => suite.stack.backend;
    // Open the box from the dot, Tab into it and press Recheck, with the backend now busy: the
    // box closes, the focus is back on the dot and the result is said.
    const recheckFindsBackendDown = (closed) => ({
        name: 'Recheck finds the backend down',
        act: () => (backend().replies['rpc.health'] = { error: { code: -32002, message: 'compacting' } }),
        keys: ['Enter', 'Tab', 'Enter'],
        focus: '#status-dot',
        expanded: false,
        said: [rechecked('Backend Down. UI Server: zarn_indexer_ui. Backend: compacting')],
        check: closed,
    });
    const open_ = (expanded) => async (page, name) =>
        assert.equal(await page.locator('.popover.show').count(), expanded ? 1 : 0, `${name}: popover shown`);

    test('Tab order, the popover opened, walked and closed from the dot, Recheck, and what the region says', async () => {
        const page = await open();
        await popoverReady(page);
        await walk(page, [
            { name: 'first load says nothing', focus: 'body', expanded: false, said: [] },
            ...TAB_ORDER.map((focus) => ({ keys: ['Tab'], focus, said: [] })),
            { name: 'back to the dot', act: () => page.focus('#status-dot'), focus: '#status-dot' },
            { keys: ['Enter'], focus: '#status-dot', expanded: true, check: open_(true) },
            { keys: ['Tab'], focus: 'recheck' },
            { keys: ['Tab'], focus: '#db-table-wrap', name: 'past the popover, the dashboard' },
            { keys: ['Shift+Tab', 'Shift+Tab'], focus: '#status-dot' },
            { keys: [' '], focus: '#status-dot', expanded: false, check: open_(false) },
            { keys: [' '], expanded: true, check: open_(true) },
            { keys: ['Escape'], focus: '#status-dot', expanded: false, check: open_(false) },
            recheckFindsBackendDown(open_(false)),
            { name: 'still down, cycle after cycle: nothing new', cycles: 2, said: [] },
            {
                name: 'the backend unreachable: still down, only its reason differs',
                act: () => (backend().replies['rpc.health'] = { error: { code: -32000, message: 'Backend unavailable' } }),
                cycles: 1,
                said: [],
            },
            { name: 'recovery', act: () => backend().reset(), cycles: 1, said: [RECOVERED] },
            { name: 'connected, cycle after cycle', cycles: 2, said: [], focus: '#status-dot' },
            {
                name: 'the backend down from the timer',
                act: () => (backend().replies['rpc.health'] = { error: { code: -32000, message: 'Backend unavailable' } }),
                cycles: 2,
                said: ['Backend down: Backend unavailable'],
            },
            { name: 'recovery again', act: () => backend().reset(), cycles: 1, said: [RECOVERED] },
            {
                name: 'a Recheck that finds all well is said too',
                keys: ['Enter', 'Tab', 'Enter'],
                focus: '#status-dot',
                said: [rechecked('Connected. UI Server: zarn_indexer_ui. Backend: responding')],
            },
        ]);
    });

    test('the service down and back, and the selected database moving, each said once', async () => {
        const page = await open();
        const logs = { result: { name: 'logs', doc_count: 2, size_bytes: 10, status: 'open' } };
        await walk(page, [
            { name: 'service down', act: () => suite.stack.stopService(), cycles: 2, said: ['Service down: HTTP 502'] },
            {
                name: 'back',
                act: async () => {
                    await suite.stack.startService();
                    backend().replies['db.info'] = SELECTED;
                },
                cycles: 2,
                said: [RECOVERED],
            },
            {
                name: 'selected elsewhere',
                act: () => (backend().replies['db.info'] = logs),
                cycles: 2,
                said: ['Selected database: logs'],
            },
            {
                name: 'db.info failing tells nothing about the selection',
                act: () => (backend().replies['db.info'] = { error: { code: -32603, message: 'busy' } }),
                cycles: 1,
                said: [],
            },
            { name: 'and then the same selection is no move', act: () => (backend().replies['db.info'] = logs), cycles: 1, said: [] },
            {
                name: 'none selected',
                act: () => (backend().replies['db.info'] = { error: { code: -32003, message: 'No database selected' } }),
                cycles: 1,
                said: ['No database selected'],
            },
        ]);
    });

    test('the console: Ctrl+Enter, a reply summed up, busy Send keeps the focus, History by arrows, the draft kept, copying', async () => {
        const page = await open();
        const request = (i) => `{"jsonrpc":"2.0","method":"server.ping","id":${i}}`;
        const input = () => page.inputValue('#query-input');
        const value = (want) => async (p, name) => assert.equal(await input(), want, `${name}: request box`);
        await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.stack.origin });
        await page.focus('#query-input');
        const typed = (text) => async () => {
            await page.keyboard.press('Control+A');
            await page.keyboard.type(text);
        };
        await walk(page, [
            { name: 'a reply', act: typed(request(1)), keys: ['Control+Enter'], focus: '#query-input', said: [/^HTTP 200 OK, \d+ ms$/] },
            {
                name: 'an error reply: its code and meaning',
                act: typed('{"jsonrpc":"2.0","method":"no.such","id":2}'),
                keys: ['Control+Enter'],
                said: [/^HTTP 200 OK, \d+ ms; error -32601: no such method$/],
                check: async (p, name) => {
                    assert.equal(await p.getAttribute('#query-results', 'aria-live'), null, `${name}: the reply box is not read out`);
                    assert.deepEqual(await p.$eval('#query-results', (el) => [el.getAttribute('role'), el.getAttribute('aria-label'), el.tabIndex]), ['region', 'Reply', 0]);
                },
            },
            {
                name: 'Send pressed from the keyboard while the reply is slow: busy, and the focus stays',
                act: async () => {
                    backend().replies['server.ping'] = 'hang';
                    await typed(request(3))();
                    await page.keyboard.press('Tab');
                    suite.stack.forgetReceived();
                },
                keys: ['Enter', 'Enter'],
                settle: false,
                focus: '#rpc-send',
                said: [],
                check: async (p, name) => {
                    await backend().waitFor((b) => b.methods().includes('server.ping'));
                    assert.deepEqual(await p.$eval('#rpc-send', (b) => [b.textContent, b.getAttribute('aria-busy'), b.getAttribute('aria-disabled'), b.disabled]),
                        ['Sending...', 'true', 'true', false], name);
                    assert.equal(backend().methods().filter((m) => m === 'server.ping').length, 1, `${name}: sent once`);
                },
            },
            {
                name: 'the reply comes',
                act: () => backend().releaseHanging(),
                focus: '#rpc-send',
                said: [/^HTTP \d{3} [A-Za-z ]+, \d+ ms; error -32000: the backend could not be reached through this service$/],
                check: async (p) => assert.equal(await p.getAttribute('#rpc-send', 'aria-disabled'), 'false'),
            },
            { name: 'a draft', act: async () => { backend().reset(); await page.focus('#query-input'); await typed('my draft')(); } },
            { name: 'to History', act: () => page.focus('#rpc-history'), keys: ['ArrowDown'], focus: '#rpc-history', check: value(request(3)) },
            { keys: ['ArrowDown'], focus: '#rpc-history', check: value('{"jsonrpc":"2.0","method":"no.such","id":2}') },
            { keys: ['ArrowDown'], check: value(request(1)) },
            { keys: ['ArrowUp'], check: value('{"jsonrpc":"2.0","method":"no.such","id":2}') },
            { keys: ['ArrowUp', 'ArrowUp'], focus: '#rpc-history', check: value('my draft'), name: 'the head of the list: the draft again' },
            {
                name: 'a method picked by arrow: its template',
                act: () => page.focus('#rpc-method-picker'),
                keys: ['ArrowDown'],
                check: async (p, name) => assert.match(await input(), /"method": "/, name),
            },
            { name: 'Choose a method... again: the draft', keys: ['ArrowUp'], check: value('my draft') },
            { name: 'a template again', keys: ['ArrowDown'], check: async (p, name) => assert.notEqual(await input(), 'my draft', name) },
            { name: 'Alt+Down from the template: the draft', act: () => page.focus('#query-input'), keys: ['Alt+ArrowDown'], check: value('my draft') },
            { name: 'copy the reply', act: () => page.focus('#rpc-copy-reply'), keys: ['Enter'], focus: '#rpc-copy-reply', said: ['Copied reply'] },
            { name: 'copy as curl', keys: ['Tab', 'Enter'], focus: '#rpc-copy-curl', said: ['Copied curl command'] },
            {
                name: 'the same again: the region already says it, and is not written',
                keys: ['Enter'],
                focus: '#rpc-copy-curl',
                said: [],
                check: async (p, name) => {
                    await p.waitForFunction(() => document.getElementById('rpc-copy-curl').textContent === 'Copied', null, { polling: 20 });
                    assert.equal(await p.textContent('#announcer'), 'Copied curl command', name);
                },
            },
        ]);
    });

    test('without Bootstrap, Enter on the dot shows the same rows, and Recheck brings the focus back', async () => {
        const page = await open({ bundle: 'offline' });
        const rows = async (p, name) => {
            const shown = await p.$eval('.status-panel', (el) => ({
                title: el.querySelector('.popover-header').textContent,
                rows: [...el.querySelectorAll('tr')].map((r) => [...r.cells].map((c) => c.textContent)),
                button: el.querySelector('button').textContent,
            }));
            assert.deepEqual(shown, {
                title: 'Connection Status',
                rows: [['✅ UI Server', 'zarn_indexer_ui'], ['✅ Backend', 'responding']],
                button: '↺ Recheck',
            }, name);
        };
        const panels = (n) => async (p, name) => assert.equal(await p.locator('.status-panel').count(), n, `${name}: boxes shown`);
        await walk(page, [
            { name: 'past every retry of the popover set-up', cycles: 1, said: [] },
            { keys: ['Tab'], focus: '#status-dot', expanded: false },
            { keys: ['Enter'], focus: '#status-dot', expanded: true, check: rows },
            { keys: ['Tab'], focus: 'recheck' },
            { keys: ['Escape'], focus: '#status-dot', expanded: false, check: panels(0) },
            { keys: [' '], expanded: true, check: panels(1) },
            { keys: [' '], expanded: false, check: panels(0) },
            recheckFindsBackendDown(panels(0)),
            { name: 'open again', keys: ['Enter'], expanded: true },
            { name: 'a click elsewhere closes it', act: () => page.click('h1'), expanded: false, check: panels(0) },
        ]);
    });
});
