// The databases panel: the backend's selected database always shown and its row marked, a
// selection made elsewhere called so, Select from the table with its confirm, the detail's
// figures and schema, the four calls on the selected database with confirms that name it, the
// New database form, errors in words, 320 px and the keyboard.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { DemoBackend, rpcCall } from '../lib/demo.js';
import { backendSocketOf } from '../lib/harness.js';
import { answerDialogs, computed, tableRows } from './lib/dom.js';
import { eachCase, idle, saveScreenshot } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const RED = 'rgb(220, 53, 69)';
const SCHEMA_HEAD = ['Field', 'Type'];
const ARTICLES_SCHEMA = [['title', 'text'], ['body', 'text'], ['year', 'u64']];

// What the page shows of the selection, as a person reads it.
async function view(page) {
    return page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        const cells = (rows) => [...rows].map((r) => [...r.cells].map((c) => c.textContent));
        const shown = (id) => !el(id).hidden && el(id).getClientRects().length > 0;
        return {
            line: el('db-selected').textContent,
            lineClass: el('db-selected').className,
            marked: [...document.querySelectorAll('#db-table tr.db-current')].map((r) => r.dataset.name),
            current: [...document.querySelectorAll('#db-table tr[aria-current="true"]')].map((r) => r.dataset.name),
            detail: shown('db-detail-body') ? el('db-detail-name').textContent : null,
            empty: shown('db-detail-empty') ? el('db-detail-empty').textContent : null,
            figures: Object.fromEntries(cells(el('db-figures').rows).map(([k, v]) => [k, v])),
            schemaHead: cells(el('db-schema').tHead?.rows ?? [])[0] ?? [],
            schema: cells(el('db-schema').tBodies[0].rows),
            outcome: el('db-action-result').textContent,
            outcomeFailed: el('db-action-result').classList.contains('err'),
        };
    });
}

// The JSON-RPC calls the page posts from now on, as [method, params].
function recordCalls(page) {
    const calls = [];
    page.on('request', (r) => {
        if (!r.url().endsWith('/rpc') || r.method() !== 'POST') return;
        const body = JSON.parse(r.postData());
        if (body.method !== 'rpc.health') calls.push([body.method, body.params]);
    });
    return calls;
}

const sentOf = (calls, method) => calls.filter(([m]) => m === method);

async function renew(page) {
    await page.evaluate(() => refreshDashboard());
    await idle(page);
}

// Clicks and waits until everything the click started has answered.
async function act(page, selector) {
    await page.click(selector);
    await page.waitForFunction(() => !dbState.busy, null, { polling: 20 });
    await idle(page);
}

const rowOf = (name) => `#db-table tr[data-name="${name}"]`;

describe('databases, against the demo backend', { timeout: 240000 }, () => {
    const suite = stackPerSuite({ backend: false, pages: true });
    let demo;
    let page;
    // A call from outside the page, through the service's socket, as a colleague's shell makes it.
    const outside = (method, params) => rpcCall(suite.stack.service.socketPath, method, params);

    // A fresh demo each time: its two databases, committed, nothing selected.
    beforeEach(async () => {
        demo = await DemoBackend.start({ socketPath: backendSocketOf(suite.stack.home) });
    });
    afterEach(async () => {
        await demo?.stop();
    });

    async function open({ width = 1280, height = 800 } = {}) {
        suite.session = await suite.stack.open();
        page = suite.session.page;
        await page.setViewportSize({ width, height });
        await idle(page);
        return page;
    }

    test('the selected database is shown and its row marked, its cells unchanged; none selected says so', async () => {
        await open();
        let shown = await view(page);
        assert.equal(shown.line, 'none selected');
        assert.equal(shown.lineClass, 'db-selected none');
        assert.deepEqual(shown.marked, []);
        assert.equal(shown.detail, null);
        assert.match(shown.empty, /^No database is selected\. Select one in the Databases table/);
        const rows = await tableRows(page);
        await suite.session.context.close();

        await outside('db.select', { name: 'recipes' });
        await open();
        shown = await view(page);
        assert.equal(shown.line, 'selected: recipes');
        assert.deepEqual(shown.marked, ['recipes']);
        assert.deepEqual(shown.current, ['recipes']);
        assert.equal(shown.detail, 'recipes');
        assert.deepEqual(await tableRows(page), rows, 'four cells a row, as before');
        // Marked by its look, beside the cells.
        const cell = await computed(page, `${rowOf('recipes')} td:first-child`, ['boxShadow', 'fontWeight']);
        assert.match(cell.boxShadow, /inset/);
        assert.equal(cell.fontWeight, '600');
        assert.equal((await computed(page, `${rowOf('articles')} td:first-child`, ['boxShadow'])).boxShadow, 'none');
    });

    test('a selection changed elsewhere is called so, and the marked row moves', async () => {
        await open();
        answerDialogs(page, true);
        await act(page, rowOf('articles'));
        assert.equal((await view(page)).line, 'selected: articles');

        await outside('db.select', { name: 'recipes' });
        await renew(page);
        let shown = await view(page);
        assert.equal(shown.line, 'selected elsewhere: recipes');
        assert.equal(shown.lineClass, 'db-selected elsewhere');
        assert.equal((await computed(page, '#db-selected', ['color'])).color, RED);
        assert.deepEqual(shown.marked, ['recipes']);
        assert.equal(shown.detail, 'recipes');
        assert.equal(shown.outcome, '', 'the Select outcome spoke of the old selection');

        // Gone elsewhere altogether: none selected.
        await outside('db.close', { name: 'recipes' });
        await renew(page);
        shown = await view(page);
        assert.equal(shown.line, 'none selected');
        assert.deepEqual(shown.marked, []);

        // Selecting again from the page makes it this page's selection.
        await act(page, rowOf('recipes'));
        assert.equal((await view(page)).line, 'selected: recipes');
    });

    test('Select asks first, says the selection is for every client, and dismissed sends nothing', async () => {
        await open();
        const calls = recordCalls(page);
        let dialogs = answerDialogs(page, false);
        await act(page, rowOf('articles'));
        assert.equal(dialogs.length, 1);
        assert.match(dialogs[0], /^Select database "articles" \(db\.select\)\?/);
        assert.match(dialogs[0], /the backend's, not this page's: it holds for every client/);
        assert.deepEqual(sentOf(calls, 'db.select'), []);
        assert.equal((await outside('db.info')).error.code, -32003, 'the backend still has none selected');
        assert.equal((await view(page)).outcome, 'db.select not sent.');

        dialogs = answerDialogs(page, true);
        await act(page, rowOf('articles'));
        assert.deepEqual(sentOf(calls, 'db.select'), [['db.select', { name: 'articles' }]]);
        assert.equal((await outside('db.info')).result.name, 'articles');
        const shown = await view(page);
        assert.equal(shown.outcome, 'Selected "articles" for every client of the backend.');
        assert.equal(shown.line, 'selected: articles');

        // The selected row again: nothing to ask, nothing sent.
        await act(page, rowOf('articles'));
        assert.equal(dialogs.length, 1);
        assert.equal(sentOf(calls, 'db.select').length, 1);
    });

    test('the detail shows db.info figures, what searches see, and the schema as a table', async () => {
        await outside('db.select', { name: 'articles' });
        await open();
        let shown = await view(page);
        assert.deepEqual(shown.figures, {
            Documents: '5 committed',
            Searchable: '5',
            'Pending operations': '0',
            Size: '661 B',
            Status: 'open',
        });
        assert.deepEqual(shown.schemaHead, SCHEMA_HEAD);
        assert.deepEqual(shown.schema, ARTICLES_SCHEMA);

        await outside('doc.add', { document: { title: 'New', body: 'fresh words', year: 2025 } });
        await renew(page);
        shown = await view(page);
        assert.equal(shown.figures['Pending operations'], '1 commit to apply them');
        assert.equal(shown.figures.Documents, '5 committed');
    });

    test('the four calls: each confirm names the database, dismissed sends nothing, and the detail agrees after', async () => {
        await outside('db.select', { name: 'articles' });
        await outside('doc.add', { document: { title: 'New', body: 'fresh words', year: 2025 } });
        await open();
        const calls = recordCalls(page);
        const cases = [
            {
                name: 'index.commit',
                db: 'articles',
                asks: /^Commit the pending operations of database "articles" \(index\.commit\)\?$/,
                outcome: 'Committed "articles": 6 documents.',
                after: (v) => {
                    assert.equal(v.figures['Pending operations'], '0');
                    assert.equal(v.figures.Documents, '6 committed');
                    assert.equal(v.figures.Searchable, '5 reload to search the committed ones');
                },
            },
            {
                name: 'index.reload',
                db: 'articles',
                asks: /^Reload database "articles" \(index\.reload\)/,
                outcome: 'Reloaded "articles": searches see 6 documents.',
                after: async (v) => {
                    assert.equal(v.figures.Searchable, '6');
                    assert.equal((await outside('search.count', { query: {} })).result.count, 6);
                    assert.deepEqual((await tableRows(page))[0].slice(0, 2), ['articles', '6']);
                },
            },
            {
                name: 'db.close',
                db: 'articles',
                params: { name: 'articles' },
                asks: /^Close database "articles" \(db\.close\)\?/,
                outcome: 'Closed "articles".',
                after: async (v) => {
                    assert.equal(v.line, 'none selected');
                    assert.equal(v.detail, null);
                    assert.deepEqual((await tableRows(page))[0], ['articles', '6', '709 B', 'closed']);
                },
            },
            {
                name: 'db.delete',
                db: 'recipes',
                params: { name: 'recipes' },
                setup: () => act(page, rowOf('recipes')),
                asks: /^Delete database "recipes" \(db\.delete\) with all its documents\? This cannot be undone\.$/,
                outcome: 'Deleted "recipes".',
                after: async (v) => {
                    assert.equal(v.line, 'none selected');
                    assert.deepEqual((await tableRows(page)).map((r) => r[0]), ['articles']);
                },
            },
        ];
        const button = (method) => '#db-do-' + method.replace('.', '-');
        await eachCase(cases, async (c) => {
            answerDialogs(page, true);
            await c.setup?.();
            assert.equal((await view(page)).detail, c.db);
            let dialogs = answerDialogs(page, false);
            const before = calls.length;
            await act(page, button(c.name));
            assert.equal(dialogs.length, 1);
            assert.match(dialogs[0], c.asks);
            assert.deepEqual(calls.slice(before), [], 'nothing sent');
            assert.equal((await view(page)).outcome, c.name + ' not sent.');

            dialogs = answerDialogs(page, true);
            await act(page, button(c.name));
            assert.equal(dialogs.length, 1);
            assert.deepEqual(sentOf(calls.slice(before), c.name), [[c.name, c.params ?? {}]]);
            const shown = await view(page);
            assert.equal(shown.outcome, c.outcome);
            assert.equal(shown.outcomeFailed, false);
            await c.after(shown);
        });
    });

    test('commit and reload are not sent when the selection moved since the detail was drawn', async () => {
        await open();
        answerDialogs(page, true);
        await act(page, rowOf('articles'));
        await outside('doc.add', { document: { title: 'x' } });
        await outside('db.select', { name: 'recipes' });
        const calls = recordCalls(page);
        const dialogs = answerDialogs(page, true);
        await act(page, '#db-do-index-commit');
        assert.match(dialogs[0], /"articles"/);
        assert.deepEqual(sentOf(calls, 'index.commit'), []);
        const shown = await view(page);
        assert.equal(shown.outcome, 'index.commit not sent: the backend has "recipes" selected now, not "articles".');
        assert.equal(shown.outcomeFailed, true);
        assert.equal(shown.line, 'selected elsewhere: recipes');
        await outside('db.select', { name: 'articles' });
        assert.equal((await outside('db.info')).result.pending_operations, 1, 'articles kept its pending operation');
    });

    test('New database: the schema box holds an example, bad input is refused before sending, the backend\'s errors are shown', async () => {
        await open();
        await page.click('#db-new summary');
        assert.equal(await page.inputValue('#db-new-schema'), '{}', 'nothing selected: an empty object');
        answerDialogs(page, true);
        await act(page, rowOf('articles'));
        const example = JSON.parse(await page.inputValue('#db-new-schema'));
        assert.deepEqual(example.fields.map((f) => f.name), ['title', 'body', 'year']);

        const calls = recordCalls(page);
        const cases = [
            { name: 'no name', dbName: '  ', schema: '{}', shows: 'Not sent: enter a name for the new database.', focus: 'db-new-name' },
            { name: 'schema not JSON', dbName: 'books', schema: '{"fields": [}', shows: /^Not sent: the schema is not valid JSON: /, focus: 'db-new-schema' },
            { name: 'schema an array', dbName: 'books', schema: '[]', shows: 'Not sent: the schema must be a JSON object, {...}.', focus: 'db-new-schema' },
            { name: 'a name the backend refuses', dbName: 'two words', schema: '{}', sent: true, shows: "db.create: Invalid params: name must be 1 to 64 letters, digits, '_' or '-'" },
            { name: 'a name taken', dbName: 'recipes', schema: '{}', sent: true, shows: 'db.create: Database already exists' },
        ];
        await eachCase(cases, async (c) => {
            const before = calls.length;
            await page.fill('#db-new-name', c.dbName);
            await page.fill('#db-new-schema', c.schema);
            await act(page, '#db-create');
            const shown = await page.textContent('#db-create-result');
            if (typeof c.shows === 'string') assert.equal(shown, c.shows);
            else assert.match(shown, c.shows);
            assert.equal((await computed(page, '#db-create-result', ['color'])).color, RED);
            assert.equal(sentOf(calls.slice(before), 'db.create').length, c.sent ? 1 : 0);
            if (c.focus) assert.equal(await page.evaluate(() => document.activeElement.id), c.focus);
        });

        const schema = { fields: [{ name: 'isbn', type: 'text', options: { stored: true } }] };
        await page.fill('#db-new-name', 'books');
        await page.fill('#db-new-schema', JSON.stringify(schema));
        await act(page, '#db-create');
        assert.equal(await page.textContent('#db-create-result'), 'Created "books". Select it in the Databases table to work on it.');
        assert.deepEqual(sentOf(calls, 'db.create').at(-1), ['db.create', { name: 'books', schema }]);
        assert.deepEqual((await tableRows(page)).map((r) => r[0]), ['articles', 'books', 'recipes']);
        assert.equal(await page.inputValue('#db-new-name'), '');
        // Edited by the user: the box keeps its text through refreshes.
        await renew(page);
        assert.deepEqual(JSON.parse(await page.inputValue('#db-new-schema')), schema);

        await act(page, rowOf('books'));
        const shown = await view(page);
        assert.deepEqual(shown.schemaHead, ['Field', 'Type', 'Settings']);
        assert.deepEqual(shown.schema, [['isbn', 'text', 'options: {"stored":true}']]);
        assert.equal(shown.figures.Documents, '0 committed');
    });

    test('by keyboard alone: Tab to a row, Enter selects it; the focus stays through a refresh; Tab to a call, Enter asks', async () => {
        await open();
        const dialogs = answerDialogs(page, true);
        await page.focus('h1').catch(() => {});
        let reached = null;
        for (let i = 0; i < 30 && reached !== 'recipes'; i++) {
            await page.keyboard.press('Tab');
            reached = await page.evaluate(() => document.activeElement.dataset?.name ?? null);
        }
        assert.equal(reached, 'recipes');
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Select database recipes');
        const focusRing = await computed(page, rowOf('recipes'), ['outlineStyle']);
        assert.equal(focusRing.outlineStyle, 'solid');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => !dbState.busy, null, { polling: 20 });
        await idle(page);
        assert.match(dialogs[0], /^Select database "recipes"/);
        assert.equal((await view(page)).line, 'selected: recipes');
        await renew(page);
        assert.equal(await page.evaluate(() => document.activeElement.dataset?.name), 'recipes', 'focus kept on the rebuilt row');
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'recipes, the selected database');

        for (let i = 0; i < 30 && reached !== 'db-do-index-commit'; i++) {
            await page.keyboard.press('Tab');
            reached = await page.evaluate(() => document.activeElement.id);
        }
        assert.equal(reached, 'db-do-index-commit');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => !dbState.busy, null, { polling: 20 });
        await idle(page);
        assert.match(dialogs[1], /^Commit the pending operations of database "recipes"/);
        assert.equal((await view(page)).outcome, 'Committed "recipes": 4 documents.');
    });

    test('at 320 and 375 px nothing scrolls sideways; screenshots at 1280x800 and 375 px', async () => {
        await outside('db.select', { name: 'articles' });
        await outside('doc.add', { document: { title: 'x' } });
        await open();
        answerDialogs(page, true);
        await act(page, rowOf('recipes'));
        await outside('db.select', { name: 'articles' });
        await renew(page);
        const into = (selector, block = 'start') =>
            page.evaluate(([s, b]) => document.querySelector(s).scrollIntoView({ block: b }), [selector, block]);
        await into('#db-table-wrap', 'center');
        await saveScreenshot(page, 'databases-1280.png');
        await page.click('#db-new summary');
        await page.fill('#db-new-name', 'books');
        await page.fill('#db-new-schema', JSON.stringify({ fields: [{ name: 'a_very_long_field_name_' + 'x'.repeat(60), type: 'text' }] }) + ',');
        await act(page, '#db-create');
        await into('#db-create-result', 'end');
        await saveScreenshot(page, 'databases-detail-1280.png');
        for (const width of [320, 375]) {
            await page.setViewportSize({ width, height: 800 });
            await renew(page);
            const sizes = await page.evaluate(() => ({ scroll: document.scrollingElement.scrollWidth, inner: innerWidth }));
            assert.ok(sizes.scroll <= sizes.inner, `no sideways scroll at ${width} px: ${sizes.scroll} > ${sizes.inner}`);
        }
        await into('#db-selected', 'center');
        await saveScreenshot(page, 'databases-375.png');
        await into('#db-detail');
        await saveScreenshot(page, 'databases-detail-375.png');
        await into('#db-create-result', 'end');
        await saveScreenshot(page, 'databases-new-375.png');

        // The longest name the demo takes, selected elsewhere, with a long field: all wrap.
        const long = 'n'.repeat(64);
        await outside('db.create', { name: long, schema: { fields: [{ name: 'f'.repeat(64), type: 'text', options: { note: 'w'.repeat(80) } }] } });
        await outside('db.select', { name: long });
        await page.setViewportSize({ width: 320, height: 800 });
        await renew(page);
        assert.equal((await view(page)).line, 'selected elsewhere: ' + long);
        const widths = await page.evaluate(() => ({ scroll: document.scrollingElement.scrollWidth, inner: innerWidth }));
        assert.ok(widths.scroll <= widths.inner, `no sideways scroll with a long name: ${widths.scroll} > ${widths.inner}`);
    });
});

describe('databases, with a fake backend of other shapes and failures', { timeout: 120000 }, () => {
    const suite = stackPerSuite({ reset: true, pages: true });
    let page;
    const logs = { name: 'logs', doc_count: 34567, size_bytes: 2048, status: 'indexing' };

    async function open() {
        suite.session = await suite.stack.open();
        page = suite.session.page;
        await idle(page);
        return page;
    }

    test('schemas of other shapes, db.info without pending operations, a count of another shape', async () => {
        const cases = [
            {
                name: 'fields as an object, nested settings',
                schema: { name: 'logs', schema: { fields: { message: { type: 'text', analyzer: { name: 'en', stopwords: ['a', 'the'] } }, level: { type: 'keyword' } } } },
                head: ['Field', 'Type', 'Settings'],
                // The service passes objects on with their members in name order.
                rows: [['level', 'keyword', ''], ['message', 'text', 'analyzer: {"name":"en","stopwords":["a","the"]}']],
            },
            {
                name: 'fields without types',
                schema: { schema: { fields: [{ name: 'a', indexed: true, boost: 2 }] } },
                head: ['Field', 'Settings'],
                rows: [['a', 'boost: 2; indexed: true']],
            },
            {
                name: 'the schema as the result, another shape',
                schema: { version: 3, analyzers: { en: {} } },
                head: ['Member', 'Value'],
                rows: [['analyzers', '{"en":{}}'], ['version', '3']],
            },
            { name: 'an empty schema', schema: { schema: {} }, head: ['Member', 'Value'], rows: [['No fields']] },
        ];
        await eachCase(cases, async (c) => {
            suite.stack.backend.replies['db.info'] = { result: logs };
            suite.stack.backend.replies['schema.get'] = { result: c.schema };
            suite.stack.backend.replies['search.count'] = { result: 34000 };
            await open();
            const shown = await view(page);
            assert.equal(shown.line, 'selected: logs');
            assert.deepEqual(shown.marked, ['logs']);
            assert.equal(shown.figures['Pending operations'], '-');
            assert.equal(shown.figures.Searchable, '34,000 reload to search the committed ones');
            assert.equal(shown.figures.Status, 'indexing');
            assert.deepEqual(shown.schemaHead, c.head);
            assert.deepEqual(shown.schema, c.rows);
            await suite.session.context.close();
            suite.session = undefined;
        });
    });

    test('errors show the backend\'s message, never a blank panel', async () => {
        const cases = [
            {
                name: 'db.info fails otherwise than with nothing selected',
                replies: { 'db.info': { error: { code: -32603, message: 'index corrupt' } } },
                check: (v) => {
                    assert.equal(v.line, 'db.info: index corrupt');
                    assert.equal(v.lineClass, 'db-selected err');
                    assert.equal(v.empty, 'db.info: index corrupt');
                },
            },
            {
                name: 'db.info by message only',
                replies: { 'db.info': { error: { code: 1, message: 'No database selected' } } },
                check: (v) => assert.equal(v.line, 'none selected'),
            },
            {
                name: 'schema.get and search.count fail',
                replies: {
                    'db.info': { result: logs },
                    'schema.get': { error: { code: -32603, message: 'schema unreadable' } },
                },
                check: (v) => {
                    assert.equal(v.detail, 'logs');
                    assert.deepEqual(v.schema, [['schema.get: schema unreadable']]);
                    assert.equal(v.figures.Searchable, 'search.count: Method not found');
                },
            },
        ];
        await eachCase(cases, async (c) => {
            Object.assign(suite.stack.backend.replies, c.replies);
            await open();
            const shown = await view(page);
            c.check(shown);
            // The rest of the dashboard is unaffected.
            assert.equal(await page.textContent('#status'), 'ok v0.1.3');
            assert.equal((await tableRows(page)).length, 2);
            await suite.session.context.close();
            suite.session = undefined;
            suite.stack.backend.reset();
        });
    });

    test('a call the backend refuses shows its message; dismissed confirms reach the backend with nothing', async () => {
        suite.stack.backend.replies['db.info'] = { result: { ...logs, pending_operations: 2 } };
        suite.stack.backend.replies['schema.get'] = { result: { name: 'logs', schema: {} } };
        suite.stack.backend.replies['index.commit'] = { error: { code: -32010, message: 'disk full', data: 'needs 2 GB more' } };
        await open();
        for (const method of ['index.commit', 'index.reload', 'db.close', 'db.delete']) {
            answerDialogs(page, false);
            await act(page, '#db-do-' + method.replace('.', '-'));
        }
        answerDialogs(page, false);
        await act(page, rowOf('articles'));
        const sent = suite.stack.backend.methods();
        for (const method of ['index.commit', 'index.reload', 'db.close', 'db.delete', 'db.select']) {
            assert.ok(!sent.includes(method), `${method} reached the backend`);
        }

        answerDialogs(page, true);
        await act(page, '#db-do-index-commit');
        const shown = await view(page);
        assert.equal(shown.outcome, 'index.commit: disk full: needs 2 GB more');
        assert.equal(shown.outcomeFailed, true);
        assert.equal((await computed(page, '#db-action-result', ['color'])).color, RED);
        assert.equal(shown.figures['Pending operations'], '2 commit to apply them');
    });

    test('names and settings from the backend stay text', async () => {
        const name = '<img src=x onerror="window.pwned=1">';
        suite.stack.backend.replies['db.list'] = { result: { databases: [{ name, doc_count: 1, size_bytes: 1, status: 'open' }] } };
        suite.stack.backend.replies['db.info'] = { result: { name, doc_count: 1, size_bytes: 1, status: '<i>open</i>' } };
        suite.stack.backend.replies['schema.get'] = { result: { name, schema: { fields: [{ name: '<b>f</b>', type: '<u>t</u>' }] } } };
        await open();
        const shown = await view(page);
        assert.equal(shown.line, 'selected: ' + name);
        assert.deepEqual(shown.marked, [name]);
        assert.equal(shown.detail, name);
        assert.equal(shown.figures.Status, '<i>open</i>');
        assert.deepEqual(shown.schema, [['<b>f</b>', '<u>t</u>']]);
        assert.equal(await page.getAttribute(`#db-table tr.db-current`, 'aria-label'), name + ', the selected database');
        assert.equal(await page.locator('img, b, u, i').count(), 0);
        assert.equal(await page.evaluate(() => window.pwned), undefined);
    });

    test('db.info with no reply leaves the last selection, dimmed', async () => {
        suite.stack.backend.replies['db.info'] = { result: logs };
        await open();
        await page.route('**/indexer/rpc', (route) =>
            route.request().postData().includes('db.info') ? route.abort('connectionreset') : route.fallback());
        await renew(page);
        const shown = await view(page);
        assert.equal(shown.line, 'selected: logs');
        assert.equal(shown.lineClass, 'db-selected stale');
        assert.equal(await page.textContent('#status'), 'ok v0.1.3');
    });
});
