// The search preview: search.query on the backend's selected database, page by page, its hits as
// a table found by the result's shape; and the table renderer it shares with the console.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { backendSocketOf, uiSocketOf } from '../lib/harness.js';
import { DemoBackend, rpcCall } from '../lib/demo.js';
import { eachCase, idle, saveScreenshot, Stack } from './lib/stack.js';

// What the panel shows, as a person reads it.
async function panel(page) {
    return page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        const table = el('search-results').querySelector('table');
        return {
            target: el('search-target').textContent,
            meta: el('search-meta').textContent,
            columns: table ? [...table.tHead.rows[0].cells].map((c) => c.textContent) : null,
            rows: table ? [...table.tBodies[0].rows].map((r) => [...r.cells].map((c) => c.textContent)) : null,
            message: el('search-results').querySelector('.panel-message')?.textContent ?? null,
            disabled: Object.fromEntries(['run', 'prev', 'next'].map((n) => [n, el('search-' + n).disabled])),
        };
    });
}

// The search requests the page posted, as [method, params].
function searchCalls(session) {
    return session.posts.filter(([method]) => method.startsWith('search.'));
}

function recordPosts(session) {
    session.posts = [];
    session.page.on('request', (r) => {
        if (!r.url().endsWith('/rpc') || r.method() !== 'POST') return;
        const body = JSON.parse(r.postData());
        session.posts.push([body.method, body.params]);
    });
}

async function search(page, { query, limit } = {}) {
    if (query !== undefined) await page.fill('#search-query', query);
    if (limit !== undefined) await page.fill('#search-limit', String(limit));
    await page.click('#search-run');
    await idle(page);
    return panel(page);
}

async function click(page, selector) {
    await page.click(selector);
    await idle(page);
    return panel(page);
}

// The describe blocks below run one after another, each with its own stack and page in these.
let stack;
let session;
let page;

// One stack and one open page for the describe block it is called in; with `demo` the demo
// backend answers in place of the fake one.
function onePage({ demo = false } = {}) {
    let demoBackend;
    before(async () => {
        stack = await Stack.start({ backend: !demo });
        if (demo) demoBackend = await DemoBackend.start({ socketPath: backendSocketOf(stack.home) });
        session = await stack.open();
        page = session.page;
        recordPosts(session);
        await idle(page);
    });
    after(async () => {
        await session?.context.close();
        await demoBackend?.stop();
        await stack?.close();
    });
}

// Lets one dashboard cycle run, which asks the backend's selection again.
async function nextCycle(page) {
    await page.clock.runFor(5000);
    await idle(page);
}

describe('search preview, against the demo backend', { timeout: 180000 }, () => {
    onePage({ demo: true });
    afterEach(() => assert.deepEqual(session.errors, [], 'no script errors in the page'));

    const select = (name) => rpcCall(uiSocketOf(stack.home), 'db.select', { name });

    test('with no database selected the panel says so and cannot search; a selection made elsewhere turns it on', async () => {
        let shown = await panel(page);
        assert.equal(shown.target, 'Database: none (No database selected)');
        assert.deepEqual(shown.disabled, { run: true, prev: true, next: true });
        assert.equal(await page.isVisible('#search-off'), true);
        assert.equal(await page.inputValue('#search-query'), '{}', 'an empty query at first');
        assert.equal(await page.inputValue('#search-limit'), '10');

        assert.equal((await select('articles')).result.success, true);
        await nextCycle(page);
        shown = await panel(page);
        assert.equal(shown.target, 'Database: articles');
        assert.equal(shown.disabled.run, false);
        assert.equal(await page.isVisible('#search-off'), false);
    });

    test('pages through the hits with Previous and Next, disabled at the ends', async () => {
        await select('articles');
        const all = (await rpcCall(uiSocketOf(stack.home), 'search.query', { query: {}, limit: 100 })).result;
        assert.equal(all.total, 5);
        const fields = Object.keys(all.hits[0].doc);
        const rowOf = (hit) => [String(hit.id), String(hit.score), ...fields.map((f) => String(hit.doc[f]))];
        session.posts = [];

        const steps = [
            { name: 'first page', act: () => search(page, { query: '{}', limit: 2 }), offset: 0, meta: 'hits 1–2', prev: true, next: false },
            { name: 'Next', act: () => click(page, '#search-next'), offset: 2, meta: 'hits 3–4', prev: false, next: false },
            { name: 'Next to the last', act: () => click(page, '#search-next'), offset: 4, meta: 'hits 5–5', prev: false, next: true },
            { name: 'Previous', act: () => click(page, '#search-prev'), offset: 2, meta: 'hits 3–4', prev: false, next: false },
            { name: 'Previous to the first', act: () => click(page, '#search-prev'), offset: 0, meta: 'hits 1–2', prev: true, next: false },
        ];
        await eachCase(steps, async (s) => {
            session.posts = [];
            const shown = await s.act();
            assert.deepEqual(searchCalls(session), [['search.query', { query: {}, limit: 2, offset: s.offset }]]);
            assert.deepEqual(shown.columns, ['id', 'score', ...fields]);
            assert.deepEqual(shown.rows, all.hits.slice(s.offset, s.offset + 2).map(rowOf));
            assert.match(shown.meta, new RegExp(`^Database: articles · ${s.meta} · 5 in total · \\d+ ms$`));
            assert.deepEqual(shown.disabled, { run: false, prev: s.prev, next: s.next });
        });
    });

    test('a query of the backend finds its hits, is remembered across a reload, and its raw result is one click away', async () => {
        await select('recipes');
        const query = '{"query_note":"kept as typed","text":"garlic","field":"title"}';
        let shown = await search(page, { query, limit: 10 });
        assert.deepEqual(shown.rows.map((r) => r.at(shown.columns.indexOf('title'))), ['Garlic bread']);
        assert.match(shown.meta, /^Database: recipes · hits 1–1 · 1 in total · \d+ ms$/);
        assert.deepEqual(shown.disabled, { run: false, prev: true, next: true });

        await page.click('#search-json');
        assert.equal(await page.getAttribute('#search-json', 'aria-pressed'), 'true');
        const raw = JSON.parse(await page.textContent('#search-results pre'));
        const direct = await rpcCall(uiSocketOf(stack.home), 'search.query', { query: JSON.parse(query), limit: 10, offset: 0 });
        assert.deepEqual(raw, direct.result);
        await page.click('#search-json');
        assert.equal((await panel(page)).rows.length, 1);

        await page.reload();
        await idle(page);
        assert.equal(await page.inputValue('#search-query'), query);
    });

    test('what cannot be searched says why: a query that is not an object, a bad limit, the backend refusing it', async () => {
        await select('recipes');
        await nextCycle(page);
        const cases = [
            { name: 'not JSON', query: '{text: garlic}', meta: /^The query is not JSON: / },
            { name: 'an array', query: '[{"text":"garlic"}]', meta: /^The query must be a JSON object, such as \{\}$/ },
            { name: 'a limit of 0', query: '{}', limit: 0, meta: /^The limit must be a whole number from 1 to 1000$/ },
            { name: 'the backend refuses it', query: '{"text":5}', message: 'Invalid params: query.text must be a string', sent: true },
        ];
        await eachCase(cases, async (c) => {
            session.posts = [];
            const shown = await search(page, { query: c.query, limit: c.limit ?? 10 });
            if (c.sent) {
                assert.equal(shown.message, c.message);
                assert.equal(await page.$eval('#search-results .panel-message', (el) => getComputedStyle(el).color), 'rgb(220, 53, 69)');
                assert.equal(searchCalls(session).length, 1);
            } else {
                assert.match(shown.meta, c.meta);
                assert.deepEqual(searchCalls(session), [], 'nothing sent');
            }
        });
        // A good query afterwards shows hits again.
        const shown = await search(page, { query: '{}', limit: 10 });
        assert.equal(shown.rows.length, 4);
        assert.equal(shown.message, null);
    });

    test('works from the keyboard alone', async () => {
        await select('recipes');
        await nextCycle(page);
        await page.focus('#search-query');
        await page.fill('#search-query', '{}');
        await page.fill('#search-limit', '3');
        await page.keyboard.press('Control+Enter');
        await idle(page);
        assert.match((await panel(page)).meta, / · hits 1–3 · 4 in total · /);
        // Tab from the limit box: Search, then Next (Previous is disabled and skipped).
        await page.focus('#search-limit');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'search-run');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'search-next');
        await page.keyboard.press('Enter');
        await idle(page);
        assert.match((await panel(page)).meta, / · hits 4–4 · 4 in total · /);
        await page.focus('#search-limit');
        await page.fill('#search-limit', '2');
        await page.keyboard.press('Enter');
        await idle(page);
        assert.match((await panel(page)).meta, / · hits 1–2 · 4 in total · /);
    });

    test('at 1280 and 375 px: screenshots, and nothing scrolls sideways down to 320 px', async () => {
        await select('articles');
        await nextCycle(page);
        await search(page, { query: '{}', limit: 3 });
        for (const [width, height] of [[1280, 800], [375, 800], [320, 640]]) {
            await page.setViewportSize({ width, height });
            const sizes = await page.evaluate(() => {
                const box = document.querySelector('#search-results .table-view');
                return { page: document.documentElement.scrollWidth, box: box.getBoundingClientRect().right, boxScrolls: box.scrollWidth > box.clientWidth };
            });
            assert.equal(sizes.page, width, `page width at ${width} px`);
            assert.ok(sizes.box <= width, `the table's box fits at ${width} px`);
            if (width === 320) assert.equal(sizes.boxScrolls, true, 'the wide table scrolls inside its box');
            if (width !== 320) {
                await page.locator('#search-panel').scrollIntoViewIfNeeded();
                await saveScreenshot(page, `search-preview-${width}.png`);
            }
        }
        await page.setViewportSize({ width: 1200, height: 800 });
    });
});

describe('search preview, with other result shapes', { timeout: 120000 }, () => {
    onePage();
    beforeEach(async () => {
        stack.backend.reset();
        stack.backend.replies['db.info'] = { result: { name: 'shelf', doc_count: 3 } };
        await page.evaluate(() => loadSelection());
        session.posts = [];
    });
    afterEach(() => assert.deepEqual(session.errors, [], 'no script errors in the page'));

    test('hits are the first array of objects, their document flattened into columns, whatever the names', async () => {
        const long = 'y'.repeat(150);
        const cases = [
            {
                name: 'hits under another name, the document under another name, no total: search.count gives it',
                result: { took_ms: 3, matches: [{ _id: 'a1', _score: 2.5, source: { title: 'Dune', tags: ['sf', 'classic'], meta: { pages: 412 } } }] },
                count: { result: { count: 7 } },
                // In name order, as the proxy writes every object.
                columns: ['_id', '_score', 'meta', 'tags', 'title'],
                rows: [['a1', '2.5', '{"pages":412}', '["sf","classic"]', 'Dune']],
                total: '7 in total',
                counted: true,
            },
            {
                name: 'nested deep, a bare count, and rows without a document',
                result: { data: { facets: [], page: { items: [{ key: 'k1', n: 1 }, { key: 'k2', extra: null }] } } },
                count: { result: 2 },
                columns: ['key', 'n', 'extra'],
                rows: [['k1', '1', ''], ['k2', '', 'null']],
                total: '2 in total',
                counted: true,
            },
            {
                name: 'a document field named like the hit own one',
                result: { total: { value: 1 }, hits: [{ id: 9, doc: { id: 'isbn-1', title: '<b>Bold</b>' } }] },
                columns: ['id', 'doc.id', 'title'],
                rows: [['9', 'isbn-1', '<b>Bold</b>']],
                total: '1 in total',
            },
            {
                name: 'no total and search.count unknown: the total is not known',
                result: { results: [{ id: 1 }] },
                count: { error: { code: -32601, message: 'Method not found' } },
                columns: ['id'],
                rows: [['1']],
                total: 'total not known',
                counted: true,
            },
            {
                name: 'a long value is cut, with the whole of it in its title',
                result: { total: 1, hits: [{ id: 1, doc: { body: long } }] },
                columns: ['id', 'body'],
                rows: [['1', 'y'.repeat(120) + '…']],
                title: long,
                total: '1 in total',
            },
        ];
        await eachCase(cases, async (c) => {
            stack.backend.replies['search.query'] = { result: c.result };
            if (c.count) stack.backend.replies['search.count'] = c.count;
            session.posts = [];
            const shown = await search(page, { query: '{"q":"x"}', limit: 10 });
            assert.equal(shown.target, 'Database: shelf');
            assert.deepEqual(shown.columns, c.columns);
            assert.deepEqual(shown.rows, c.rows);
            assert.match(shown.meta, new RegExp(`^Database: shelf · hits 1–${c.rows.length} · ${c.total} · \\d+ ms$`));
            const counted = c.counted ? [['search.count', { query: { q: 'x' } }]] : [];
            assert.deepEqual(searchCalls(session), [['search.query', { query: { q: 'x' }, limit: 10, offset: 0 }], ...counted]);
            if (c.title) assert.equal(await page.getAttribute('#search-results td:last-child', 'title'), c.title);
            assert.equal(await page.locator('#search-results td *, #search-results th *').count(), 0, 'text only');
        });
    });

    test('without a total, Next stays on while pages come back full', async () => {
        stack.backend.replies['search.count'] = { error: { code: -32601, message: 'Method not found' } };
        stack.backend.replies['search.query'] = (request) => {
            const { offset } = request.json.params;
            const rows = offset === 0 ? [{ id: 1 }, { id: 2 }] : [{ id: 3 }];
            return { result: { rows } };
        };
        let shown = await search(page, { query: '{}', limit: 2 });
        assert.deepEqual(shown.disabled, { run: false, prev: true, next: false });
        shown = await click(page, '#search-next');
        assert.deepEqual(shown.rows, [['3']]);
        assert.deepEqual(shown.disabled, { run: false, prev: false, next: true });
    });

    test('no hits, a backend error and no reply each say so, never a blank panel', async () => {
        const cases = [
            { name: 'no hits', reply: { result: { hits: [], total: 0 } }, message: 'No hits', meta: /^Database: shelf · 0 in total · \d+ ms$/ },
            { name: 'a backend error', reply: { error: { code: -32001, message: 'index is being rebuilt' } }, message: 'index is being rebuilt' },
            {
                name: 'an error with data',
                reply: { error: { code: -32602, message: 'Invalid params', data: { field: 'q' } } },
                message: 'Invalid params: {"field":"q"}',
            },
            { name: 'the backend down', reply: { status: 500, body: 'boom' }, message: 'Backend unavailable' },
        ];
        await eachCase(cases, async (c) => {
            stack.backend.replies['search.query'] = c.reply;
            const shown = await search(page, { query: '{}', limit: 10 });
            assert.equal(shown.message, c.message);
            assert.equal(shown.rows, null);
            if (c.meta) assert.match(shown.meta, c.meta);
        });
        // When db.info fails the panel names the failure and turns search off.
        stack.backend.replies['db.info'] = { error: { code: -32004, message: 'No database selected' } };
        session.posts = [];
        const shown = await search(page, { query: '{}' });
        assert.equal(shown.target, 'Database: none (No database selected)');
        assert.equal(shown.message, 'No database selected');
        assert.deepEqual(shown.disabled, { run: true, prev: true, next: true });
        assert.deepEqual(searchCalls(session), []);
    });
});

describe('the table renderer', { timeout: 60000 }, () => {
    onePage();

    test('finds the rows by shape, and lays out columns in first-seen order', async () => {
        const cases = [
            { name: 'no array of objects', value: { a: [1, 2], b: 'x' }, rows: null },
            { name: 'an empty array is passed over', value: { a: [], b: [{ x: 1 }] }, rows: [{ x: 1 }] },
            { name: 'an array with a non-object is not rows', value: { a: [{ x: 1 }, 2], b: [{ y: 2 }] }, rows: [{ y: 2 }] },
            { name: 'depth first', value: { a: { deep: [{ x: 1 }] }, b: [{ y: 2 }] }, rows: [{ x: 1 }] },
            { name: 'the value itself', value: [{ x: 1 }], rows: [{ x: 1 }] },
        ];
        await eachCase(cases, async (c) => {
            assert.deepEqual(await session.page.evaluate((v) => firstObjectArray(v), c.value), c.rows);
        });
        const layouts = [
            { name: 'union of keys', rows: [{ a: 1 }, { b: 2, a: 3 }], columns: ['a', 'b'] },
            { name: 'a member that is not always an object stays a column', rows: [{ id: 1, d: { x: 1 } }, { id: 2, d: 'n/a' }], columns: ['id', 'd'] },
            {
                name: 'of two object members, the one with more fields is the document',
                rows: [{ id: 1, hl: { t: 'x' }, doc: { t: 'a', u: 'b' } }],
                columns: ['id', 'hl', 't', 'u'],
            },
        ];
        await eachCase(layouts, async (c) => {
            const columns = await session.page.evaluate(
                (rows) => [...renderTable(rows, 'x').querySelectorAll('th')].map((th) => th.textContent),
                c.rows,
            );
            assert.deepEqual(columns, c.columns);
        });
    });

    test('shows at most 500 rows, and says how many there were', async () => {
        const shown = await session.page.evaluate(() => {
            const box = renderTable(Array.from({ length: 501 }, (_, i) => ({ i })), 'x');
            return { rows: box.querySelectorAll('tbody tr').length, note: box.querySelector('.table-view-note')?.textContent };
        });
        assert.deepEqual(shown, { rows: 500, note: 'The first 500 of 501 rows' });
    });
});
