// The RPC console's help with the API: the method picker filled from the
// discovery document, what a reply's HTTP status and error code mean, replies
// that are not JSON, one request at a time, the history, copying as curl and
// the confirm step before methods that stop the backend or lose data.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { backendSocketOf, uiSocketOf } from '../lib/harness.js';
import { DemoBackend, rpcCall } from '../lib/demo.js';
import { defaultReplies } from '../blackbox/fake_backend.js';
import { answerDialogs, computed } from './lib/dom.js';
import { eachCase, idle, saveScreenshot, Stack } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const CONFIRMED = ['server.exit', 'db.delete', 'doc.delete', 'db.close'];

// Sends with `act` (the Send button by default) and returns what the console shows.
async function send(page, act = () => page.click('#rpc-send')) {
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/rpc'));
    await act();
    const response = await answered;
    await idle(page);
    return {
        response,
        shown: await page.textContent('#query-results'),
        meta: await page.textContent('#rpc-reply-meta'),
    };
}

function rpcPosts(session) {
    return session.requests.filter((r) => r.method === 'POST' && new URL(r.url).pathname.endsWith('/rpc'));
}

describe('RPC console, with a fake backend', { timeout: 120000 }, () => {
    let stack;
    let session;
    let page;
    before(async () => {
        stack = await Stack.start();
        session = await stack.open();
        page = session.page;
        await idle(page);
    });
    after(async () => {
        await session?.context.close();
        await stack?.close();
    });
    beforeEach(async () => {
        await page.fill('#query-input', '');
        stack.backend.reset();
    });
    afterEach(() => assert.deepEqual(session.errors, [], 'no script errors in the page'));

    test('a reply that is not JSON shows its HTTP status and first line, and a later JSON reply shows as before', async () => {
        const cases = [
            {
                name: "nginx's own 502 page while the service is down",
                setup: () => stack.stopService(),
                teardown: () => stack.startService(),
                shown: 'Error: HTTP 502 Bad Gateway: the reply is not JSON\n502 Bad Gateway',
            },
            {
                name: 'a body over the limit gets the plain-text 413',
                input: `{"jsonrpc":"2.0","method":"doc.add","params":{"text":"${'x'.repeat(2200000)}"},"id":1}`,
                shown: /^Error: HTTP 413 [A-Za-z ]+: the reply is not JSON\nFailed to buffer the request body: length limit exceeded$/,
            },
            {
                name: 'blank lines before a long line',
                route: { status: 500, contentType: 'text/plain', body: `\n   \r\n  ${'a'.repeat(300)}  \nsecond line` },
                shown: `Error: HTTP 500 Internal Server Error: the reply is not JSON\n${'a'.repeat(200)}...`,
            },
            {
                name: 'markup is shown as its text, never as markup',
                route: { status: 502, contentType: 'text/html', body: '<html><body>\n<h1>Bad <img src=x onerror="window.hit=1">Gateway</h1></body></html>' },
                shown: 'Error: HTTP 502 Bad Gateway: the reply is not JSON\nBad Gateway',
            },
            {
                name: 'an empty body',
                route: { status: 502, contentType: 'text/html', body: '' },
                shown: 'Error: HTTP 502 Bad Gateway: the reply is not JSON',
            },
            {
                name: "the service's refusal of a cross-site request says what it is",
                route: { status: 403, contentType: 'text/plain; charset=utf-8', body: 'cross-origin request refused: http://x' },
                shown: 'Error: HTTP 403: cross-origin request refused: http://x \u2014 see README, section Cross-site requests',
            },
            {
                name: 'an HTML page in its words is not taken for that refusal',
                route: { status: 403, contentType: 'text/html', body: 'cross-origin request refused: http://x' },
                shown: 'Error: HTTP 403 Forbidden: the reply is not JSON\ncross-origin request refused: http://x',
            },
        ];
        await eachCase(cases, async (c) => {
            await c.setup?.();
            if (c.route) await page.route('**/indexer/rpc', (route) => route.fulfill(c.route));
            try {
                await page.fill('#query-input', c.input ?? '{"jsonrpc":"2.0","method":"server.ping","id":2}');
                const { shown, meta, response } = await send(page);
                if (typeof c.shown === 'string') assert.equal(shown, c.shown);
                else assert.match(shown, c.shown);
                assert.match(meta, new RegExp(`^HTTP ${response.status()} [A-Za-z ]+ · \\d+ ms$`));
                assert.equal(await page.locator('#query-results *').count(), 0, 'no elements from the reply');
                assert.equal(await page.evaluate(() => window.hit), undefined);
            } finally {
                if (c.route) await page.unroute('**/indexer/rpc');
                await c.teardown?.();
            }
            await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","id":3}');
            const { shown, meta } = await send(page);
            assert.deepEqual(JSON.parse(shown), { jsonrpc: '2.0', id: 3, result: defaultReplies()['server.ping'].result });
            assert.match(meta, /^HTTP 200 OK · \d+ ms$/);
        });
    });

    test('each reply shows its HTTP status, its time, and what a standard error code means', async () => {
        const cases = [
            { name: 'a result', input: '{"jsonrpc":"2.0","method":"server.ping","id":1}', explain: [] },
            { name: 'not JSON, answered by the service', input: 'hello', explain: ['-32700: the request is not valid JSON'] },
            {
                name: 'invalid request',
                input: '{"jsonrpc":"2.0","method":"x.invalid","id":1}',
                reply: { error: { code: -32600, message: 'Invalid Request' } },
                explain: ['-32600: the request is not a valid JSON-RPC request'],
            },
            { name: 'unknown method', input: '{"jsonrpc":"2.0","method":"db.drop","id":1}', explain: ['-32601: no such method'] },
            {
                name: 'invalid params',
                input: '{"jsonrpc":"2.0","method":"x.params","id":1}',
                reply: { error: { code: -32602, message: 'Invalid params' } },
                explain: ["-32602: the method's params are invalid"],
            },
            {
                name: 'internal error',
                input: '{"jsonrpc":"2.0","method":"x.internal","id":1}',
                reply: { error: { code: -32603, message: 'Internal error' } },
                explain: ['-32603: the backend failed internally'],
            },
            {
                name: 'backend unavailable',
                input: '{"jsonrpc":"2.0","method":"x.down","id":1}',
                reply: { httpStatus: 500, body: 'boom' },
                explain: ['-32000: the backend could not be reached through this service'],
            },
            {
                name: 'an application code has no explanation',
                input: '{"jsonrpc":"2.0","method":"x.app","id":1}',
                reply: { error: { code: -32001, message: 'Database not found' } },
                explain: [],
            },
        ];
        await eachCase(cases, async (c) => {
            stack.backend.reset();
            if (c.reply) stack.backend.replies[JSON.parse(c.input).method] = c.reply;
            await page.fill('#query-input', c.input);
            const { response, meta } = await send(page);
            assert.match(meta, /^HTTP \d{3} [A-Za-z ]+ · \d+ ms/);
            const head = `HTTP ${response.status()} ${response.statusText()}`;
            assert.equal(meta.replace(/ · \d+ ms/, ''), [head, ...c.explain].join(' · '));
        });
    });

    test('while a request is in flight Send is marked busy (not disabled, so it keeps the focus) and nothing else is sent', async () => {
        stack.backend.replies['db.info'] = 'hang';
        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"db.info","id":1}');
        const posts = rpcPosts(session).length;
        await page.click('#rpc-send');
        await stack.backend.waitFor((b) => b.methods().includes('db.info'));
        assert.equal(await page.textContent('#rpc-send'), 'Sending...');
        assert.deepEqual(await page.$eval('#rpc-send', (b) => [b.getAttribute('aria-busy'), b.getAttribute('aria-disabled'), b.disabled]), ['true', 'true', false]);
        await page.click('#rpc-send', { force: true });
        await page.focus('#query-input');
        await page.keyboard.press('Control+Enter');
        await page.evaluate(() => sendRpc());
        assert.equal(rpcPosts(session).length, posts + 1, 'one request only');

        stack.backend.releaseHanging();
        await page.waitForFunction(() => document.getElementById('rpc-send').getAttribute('aria-disabled') === 'false', null, { polling: 20 });
        await idle(page);
        assert.equal(await page.textContent('#rpc-send'), 'Send');
        assert.deepEqual(stack.backend.methods(), ['db.info']);
        assert.equal(JSON.parse(await page.textContent('#query-results')).error.code, -32000);

        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","id":5}');
        const { shown } = await send(page, () => page.keyboard.press('Control+Enter'));
        assert.equal(JSON.parse(shown).id, 5, 'sends again once the reply is in');
    });

    test('methods that stop the backend or lose data are sent only once confirmed; the question names what they act on', async () => {
        const selected = { result: { name: 'recipes', doc_count: 4 } };
        const noneSelected = { error: { code: -32004, message: 'No database selected' } };
        const cases = [
            { name: 'server.exit', method: 'server.exit', asks: ['It stops the backend, for every client.'] },
            { name: 'db.delete names its database', method: 'db.delete', params: { name: 'articles' }, asks: ['Database: articles'] },
            { name: 'db.close without a name', method: 'db.close', params: {}, asks: ['Database: none named'] },
            {
                name: 'doc.delete names the selected database, its field and its value',
                method: 'doc.delete',
                params: { field: 'title', value: 'Pancakes' },
                info: selected,
                asks: ["Database: recipes (the backend's selected database)", 'field: "title"', 'value: "Pancakes"'],
            },
            {
                name: 'doc.delete with no database selected says so',
                method: 'doc.delete',
                params: { field: 'id', value: 'x'.repeat(100) },
                info: noneSelected,
                asks: ['Database: none (No database selected)', 'field: "id"', `value: "${'x'.repeat(79)}...`],
            },
            { name: 'any other method', method: 'db.list' },
        ];
        try {
            await eachCase(cases, async (c) => {
                if (c.info) stack.backend.replies['db.info'] = c.info;
                const input = JSON.stringify({ jsonrpc: '2.0', method: c.method, params: c.params ?? {}, id: 1 });
                // A reply on screen, which a cancelled call must not leave as if it were its own.
                await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","id":1}');
                await send(page);
                await page.fill('#query-input', input);
                for (const accept of [false, true]) {
                    stack.forgetReceived();
                    const before = rpcPosts(session).length;
                    const seen = answerDialogs(page, accept);
                    const sent = accept || !c.asks ? page.waitForRequest((r) => r.postData() === input) : null;
                    await page.click('#rpc-send');
                    await idle(page);
                    // db.info only, to name the selected database.
                    const lookups = c.info ? 1 : 0;
                    if (c.asks) {
                        assert.deepEqual(seen, [[`Send ${c.method} to the backend?`, ...c.asks].join('\n')]);
                    } else {
                        assert.deepEqual(seen, []);
                    }
                    if (!accept && c.asks) {
                        assert.equal(rpcPosts(session).length, before + lookups, 'nothing posted');
                        assert.deepEqual(stack.backend.methods(), c.info ? ['db.info'] : []);
                        assert.equal(await page.textContent('#query-results'), `Not sent: ${c.method} was cancelled.`);
                        assert.equal(await page.textContent('#rpc-reply-meta'), 'not sent');
                    } else {
                        await sent;
                        assert.deepEqual(stack.backend.methods().filter((m) => m !== 'db.info'), [c.method]);
                        assert.equal(JSON.parse(await page.textContent('#query-results')).id, 1);
                    }
                }
            });
        } finally {
            answerDialogs(page, false);
        }
    });

    test('a batch is refused before sending, with why', async () => {
        const batches = [
            '[{"jsonrpc":"2.0","method":"server.ping","id":1},{"jsonrpc":"2.0","method":"db.delete","params":{"name":"a"},"id":2}]',
            '[{"jsonrpc":"2.0","method":"server.ping","id":1}]',
            ' [] ',
        ];
        const seen = answerDialogs(page, true);
        try {
            await eachCase(batches.map((input) => ({ name: input, input })), async (c) => {
                stack.forgetReceived();
                const history = await page.evaluate(() => localStorage.getItem('zarn.console.history'));
                const before = rpcPosts(session).length;
                await page.fill('#query-input', c.input);
                await page.click('#rpc-send');
                await idle(page);
                assert.equal(
                    await page.textContent('#query-results'),
                    'Not sent: a batch (a JSON array of requests) is refused here. ' +
                        'This service forwards one request per call; send its requests one at a time.',
                );
                assert.equal(await page.textContent('#rpc-reply-meta'), 'not sent');
                assert.equal(rpcPosts(session).length, before, 'nothing posted');
                assert.deepEqual(stack.backend.requests(), []);
                assert.equal(await page.evaluate(() => localStorage.getItem('zarn.console.history')), history, 'not kept');
            });
            assert.deepEqual(seen, [], 'refused before any question');
        } finally {
            answerDialogs(page, false);
        }
    });

    test('a reply holding rows can be shown as a table, from the keyboard too; the reply box fits the window', async () => {
        const toggle = () => page.evaluate(() => {
            const el = document.getElementById('rpc-table');
            return { hidden: el.hidden, pressed: el.getAttribute('aria-pressed') };
        });
        const tableRows = () => page.$$eval('#rpc-reply-table tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","id":1}');
        await send(page);
        assert.deepEqual(await toggle(), { hidden: true, pressed: 'false' }, 'a reply without rows has no table');

        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"db.list","id":2}');
        const { shown } = await send(page);
        assert.deepEqual(await toggle(), { hidden: false, pressed: 'false' });
        await page.focus('#rpc-table');
        await page.keyboard.press('Enter');
        assert.deepEqual(await toggle(), { hidden: false, pressed: 'true' });
        assert.deepEqual(await tableRows(), [
            // The proxy writes every object with its members in name order.
            ['doc_count', 'name', 'size_bytes', 'status'],
            ['1200000', 'articles', '5368709120', 'open'],
            ['34567', 'logs', '2048', 'indexing'],
        ]);
        assert.equal(await page.isHidden('#query-results'), true);
        assert.equal(await page.textContent('#query-results'), shown, 'the reply text stays, for Copy reply');

        // The next reply with rows comes as a table too, scrolled into view; one without, as text.
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"db.list","id":3}');
        await send(page);
        const inView = await page.$eval('#rpc-reply-table', (el) => {
            const box = el.getBoundingClientRect();
            return box.top >= 0 && box.bottom <= window.innerHeight;
        });
        assert.equal(inView, true, 'scrolled into view');
        assert.equal((await tableRows()).length, 3);
        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","id":4}');
        await send(page);
        assert.equal(await toggle().then((t) => t.hidden), true);
        assert.equal(await page.isVisible('#query-results'), true);

        // Never shorter than 300 px; taller with the window.
        const cases = [
            { name: 'a tall window', height: 1000, maxHeight: '808px' },
            { name: 'a short window', height: 400, maxHeight: '300px' },
        ];
        await eachCase(cases, async (c) => {
            await page.setViewportSize({ width: 1200, height: c.height });
            assert.equal((await computed(page, '#query-results', ['maxHeight'])).maxHeight, c.maxHeight);
        });
        await page.setViewportSize({ width: 1200, height: 800 });
    });

    test('the shortcut hints are shown under the request', async () => {
        const hints = await page.textContent('#rpc-hints');
        assert.equal(hints, 'Ctrl+Enter / Cmd+Enter to send; Alt+Up / Alt+Down for history');
        const below = await page.evaluate(() => {
            const input = document.getElementById('query-input').getBoundingClientRect();
            const hint = document.getElementById('rpc-hints').getBoundingClientRect();
            return hint.top >= input.bottom && hint.height > 0;
        });
        assert.equal(below, true);
    });
});

describe('RPC console history', { timeout: 120000 }, () => {
    const suite = stackPerSuite({ pages: true });
    let page;
    beforeEach(async () => {
        suite.session = await suite.stack.open();
        page = suite.session.page;
        await idle(page);
    });

    const request = (i) => `{"jsonrpc":"2.0","method":"server.ping","id":${i}}`;
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('zarn.console.history')));
    const listed = () => page.$$eval('#rpc-history option', (os) => os.map((o) => [o.value, o.title || o.textContent]));

    async function sendText(text) {
        await page.fill('#query-input', text);
        await send(page);
    }

    test('survives a reload and is walked with Alt+Up and Alt+Down', async () => {
        for (const i of [1, 2, 3]) await sendText(request(i));
        await page.reload();
        await idle(page);
        assert.deepEqual(await listed(), [['', 'History (3)'], ['0', request(3)], ['1', request(2)], ['2', request(1)]]);

        await page.fill('#query-input', 'my draft');
        await page.focus('#query-input');
        const walk = [
            ['Alt+ArrowUp', request(3)],
            ['Alt+ArrowUp', request(2)],
            ['Alt+ArrowUp', request(1)],
            ['Alt+ArrowUp', request(1)],
            ['Alt+ArrowDown', request(2)],
            ['Alt+ArrowDown', request(3)],
            ['Alt+ArrowDown', 'my draft'],
            ['Alt+ArrowDown', 'my draft'],
        ];
        for (const [key, value] of walk) {
            await page.keyboard.press(key);
            assert.equal(await page.inputValue('#query-input'), value, `after ${key}`);
        }

        await page.selectOption('#rpc-history', '1');
        assert.equal(await page.inputValue('#query-input'), request(2));
        assert.equal(await page.inputValue('#rpc-history'), '', 'the list is ready for another pick');
        const { response } = await send(page);
        assert.equal(response.request().postData(), request(2));
        assert.deepEqual(await stored(), [request(2), request(3), request(1)], 'sent again moves to the top');
    });

    test('keeps the last 50 requests sent', async () => {
        for (let i = 1; i <= 51; i++) await sendText(request(i));
        const expected = Array.from({ length: 50 }, (_, k) => request(51 - k));
        assert.deepEqual(await stored(), expected);
        assert.equal((await listed()).length, 51);
        assert.equal((await listed())[0][1], 'History (50)');
    });

    test('a request too large to keep, or not confirmed, is sent or not but never kept', async () => {
        const large = `{"jsonrpc":"2.0","method":"doc.add","params":{"text":"${'x'.repeat(100000)}"},"id":1}`;
        await sendText(large);
        assert.equal(await page.evaluate(() => localStorage.getItem('zarn.console.history')), null);
        assert.equal(await page.textContent('#rpc-history option'), 'History (0)');

        answerDialogs(page, false);
        await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.exit","id":1}');
        await page.click('#rpc-send');
        await idle(page);
        assert.equal(await page.evaluate(() => localStorage.getItem('zarn.console.history')), null);
    });
});

describe('RPC console copy buttons', { timeout: 120000 }, () => {
    const suite = stackPerSuite();

    const run = (command) =>
        new Promise((resolve, reject) =>
            execFile('bash', ['-c', command], { timeout: 20000 }, (error, stdout, stderr) =>
                error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout)));

    test('the copied curl command posts the same request through nginx; the copied reply is the shown reply', async () => {
        const mounts = [
            { name: 'under /indexer/', url: () => suite.stack.prefixedUrl, path: '/indexer/rpc' },
            { name: 'at the root', url: () => suite.stack.rootUrl, path: '/rpc' },
        ];
        // Quotes, a backslash, a dollar sign and line breaks reach the backend as from the page.
        const input = '{\n  "jsonrpc": "2.0",\n  "method": "server.ping",\n  "params": {"note": "it\'s \'$HOME\' \\\\ `x`"},\n  "id": 7\n}';
        await eachCase(mounts, async (m) => {
            const session = await suite.stack.open({ url: m.url() });
            const { page, context } = session;
            try {
                await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.stack.origin });
                await idle(page);
                await page.fill('#query-input', input);
                suite.stack.forgetReceived();
                const { shown } = await send(page);
                const fromPage = suite.stack.backend.requests().map((r) => [r.target, r.text]);
                await page.click('#rpc-copy-reply');
                assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
                assert.equal(await page.textContent('#rpc-copy-reply'), 'Copied');

                await page.click('#rpc-copy-curl');
                const command = await page.evaluate(() => navigator.clipboard.readText());
                assert.ok(command.startsWith(`curl -sS -X POST '${suite.stack.origin}${m.path}' `), command);
                suite.stack.forgetReceived();
                const out = await run(command);
                assert.equal(fromPage.length, 1);
                assert.deepEqual(suite.stack.backend.requests().map((r) => [r.target, r.text]), fromPage);
                assert.deepEqual(JSON.parse(out), JSON.parse(shown));
                assert.deepEqual(session.errors, []);
            } finally {
                await context.close();
            }
        });
    });
});

describe('RPC console method picker', { timeout: 120000 }, () => {
    const suite = stackPerSuite();

    // Required params first, each a placeholder of its type, references resolved.
    const fixture = {
        openrpc: '1.2.6',
        info: { title: 'fixture', version: '1' },
        methods: [
            { name: 'fx.none', summary: 'Takes nothing', description: 'Longer words', params: [] },
            {
                name: 'fx.mixed',
                description: 'Only a description',
                params: [
                    { name: 'limit', schema: { type: 'integer' } },
                    { name: 'query', required: true, schema: { $ref: '#/components/schemas/Query' } },
                    { $ref: '#/components/contentDescriptors/Flag' },
                    { name: 'ratio', required: false, schema: { type: 'number' } },
                    { name: 'tags', required: true, schema: { type: 'array', items: { type: 'string' } } },
                    { name: 'label', required: true, schema: { type: ['null', 'string'] } },
                ],
            },
        ],
        components: {
            schemas: { Query: { $ref: '#/components/schemas/QueryBody' }, QueryBody: { properties: { text: { type: 'string' } } } },
            contentDescriptors: { Flag: { name: 'flag', required: true, schema: { type: 'boolean' } } },
        },
    };
    const pretty = (method, params) => JSON.stringify({ jsonrpc: '2.0', method, params, id: 1 }, null, 2);

    test('choosing a method writes its request and shows its summary', async () => {
        const session = await suite.stack.open();
        const { page } = session;
        await page.route('**/indexer/openrpc.json', (route) => route.fulfill({ json: fixture }));
        await page.reload();
        await idle(page);
        try {
            assert.equal(await page.isVisible('#rpc-method-picker'), true);
            assert.deepEqual(await page.$$eval('#rpc-method-picker option', (os) => os.map((o) => o.value)), ['', 'fx.none', 'fx.mixed']);
            const cases = [
                { name: 'fx.none', text: pretty('fx.none', {}), summary: 'Takes nothing' },
                {
                    name: 'fx.mixed',
                    text: pretty('fx.mixed', { query: {}, flag: false, tags: [], label: '', limit: 10, ratio: 0 }),
                    summary: 'Only a description · query: an object whose shape the backend defines',
                },
            ];
            await eachCase(cases, async (c) => {
                await page.selectOption('#rpc-method-picker', c.name);
                assert.equal(await page.inputValue('#query-input'), c.text);
                assert.equal(await page.textContent('#rpc-method-summary'), c.summary);
            });
            // Typing a request by hand still sends what was typed.
            await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","id":4}');
            const { response } = await send(page);
            assert.equal(response.request().postData(), '{"jsonrpc":"2.0","method":"server.ping","id":4}');
            assert.deepEqual(session.errors, []);
        } finally {
            await session.context.close();
        }
    });

    test('without the discovery document the picker stays hidden and the console works', async () => {
        const failures = [
            { name: 'unreachable', handler: (route) => route.abort('connectionrefused') },
            { name: 'not found', handler: (route) => route.fulfill({ status: 404, body: 'nope' }) },
            { name: 'not JSON', handler: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '<html>' }) },
            { name: 'no methods', handler: (route) => route.fulfill({ json: { openrpc: '1.2.6' } }) },
        ];
        await eachCase(failures, async (f) => {
            const session = await suite.stack.open();
            const { page } = session;
            try {
                await page.route('**/indexer/openrpc.json', f.handler);
                await page.reload();
                await idle(page);
                assert.equal(await page.isHidden('#rpc-picker'), true);
                await page.fill('#query-input', '{"jsonrpc":"2.0","method":"db.list","id":8}');
                const { shown } = await send(page);
                assert.equal(JSON.parse(shown).id, 8);
                assert.deepEqual(session.errors, []);
            } finally {
                await session.context.close();
            }
        });
    });
});

// The demo backend behind a stack, and one page open on it, for the describe block this is called in.
function demoPage() {
    const ctx = {};
    before(async () => {
        ctx.stack = await Stack.start({ backend: false });
        ctx.demo = await DemoBackend.start({ socketPath: backendSocketOf(ctx.stack.home) });
        ctx.session = await ctx.stack.open();
        await idle(ctx.session.page);
    });
    after(async () => {
        await ctx.session?.context.close();
        await ctx.demo?.stop();
        await ctx.stack?.close();
    });
    return ctx;
}

describe('RPC console method picker, against the demo backend', { timeout: 180000 }, () => {
    const demoed = demoPage();

    test('every method of the served document, as picked, is a request the backend takes', async () => {
        const { stack, demo, session } = demoed;
        const { page } = session;
        const doc = await (await fetch(`${stack.prefixedUrl}openrpc.json`)).json();
        const names = doc.methods.map((m) => m.name);
        assert.deepEqual(await page.$$eval('#rpc-method-picker option', (os) => os.slice(1).map((o) => o.value)), names);
        // server.exit stops the demo backend, so it goes last.
        const order = [...doc.methods.filter((m) => m.name !== 'server.exit'), ...doc.methods.filter((m) => m.name === 'server.exit')];
        const dialogs = answerDialogs(page, true);
        await eachCase(order, async (m) => {
            await page.selectOption('#rpc-method-picker', m.name);
            const request = JSON.parse(await page.inputValue('#query-input'));
            const params = m.params ?? [];
            const keys = [...params.filter((p) => p.required), ...params.filter((p) => !p.required)].map((p) => p.name);
            assert.equal(request.method, m.name);
            assert.deepEqual(Object.keys(request.params), keys);
            const { shown, meta } = await send(page);
            const reply = JSON.parse(shown);
            assert.ok('result' in reply || 'error' in reply, shown);
            // Parse and request errors would mean the picker wrote a broken request;
            // -32601 and -32000 that the backend does not know or never saw it.
            assert.ok(![-32700, -32600, -32601, -32000].includes(reply.error?.code), shown);
            assert.match(meta, /^HTTP 200 OK · \d+ ms/);
            if (m.name === 'db.create') {
                assert.equal(reply.error?.code, -32602, 'an empty name is refused');
                assert.match(meta, / · -32602: the method's params are invalid$/);
                // Tall enough to show the reply below the console.
                await page.setViewportSize({ width: 1200, height: 1400 });
                await saveScreenshot(page, 'console-with-picker.png');
                await page.setViewportSize({ width: 1200, height: 800 });
            }
        });
        assert.deepEqual(dialogs.map((d) => d.split(' ')[1]).sort(), [...CONFIRMED].sort());
        await demo.exited;
    });
});

describe('RPC console templates, against the demo backend', { timeout: 120000 }, () => {
    const demoed = demoPage();

    test('a picked method comes with values that do something: a page of ten, the selected database', async () => {
        const { stack, session } = demoed;
        const { page } = session;
        await rpcCall(uiSocketOf(stack.home), 'db.select', { name: 'recipes' });
        // The next cycle asks the backend's selection again.
        await page.clock.runFor(5000);
        await idle(page);
        const cases = [
            {
                name: 'search.query',
                params: { query: {}, limit: 10, offset: 0 },
                note: 'query: an object whose shape the backend defines',
                check: (reply) => assert.equal(reply.result.hits.length, 4),
            },
            { name: 'search.count', params: { query: {} }, check: (reply) => assert.equal(reply.result.count, 4) },
            { name: 'db.select', params: { name: 'recipes' }, note: null, check: (reply) => assert.equal(reply.result.success, true) },
            { name: 'db.create', params: { name: 'recipes', schema: {} }, note: 'schema: an object whose shape the backend defines' },
            { name: 'doc.add', params: { document: {} }, note: 'document: an object whose shape the backend defines' },
        ];
        await eachCase(cases, async (c) => {
            await page.selectOption('#rpc-method-picker', c.name);
            assert.deepEqual(JSON.parse(await page.inputValue('#query-input')).params, c.params);
            // After the method's own words, when it has object params.
            const summary = await page.textContent('#rpc-method-summary');
            if (c.note) assert.ok(summary.endsWith(' · ' + c.note), summary);
            if (c.note === null) assert.ok(!summary.includes('shape'), summary);
            const { shown } = await send(page);
            c.check?.(JSON.parse(shown));
        });

        await page.selectOption('#rpc-method-picker', 'search.query');
        await send(page);
        await page.click('#rpc-table');
        for (const [width, height] of [[1280, 800], [375, 800]]) {
            await page.setViewportSize({ width, height });
            await page.locator('#rpc-reply-table').scrollIntoViewIfNeeded();
            await saveScreenshot(page, `console-table-${width}.png`);
        }
        // At 320 px the table scrolls inside its box, never the page.
        await page.setViewportSize({ width: 320, height: 640 });
        const narrow = await page.$eval('#rpc-reply-table .table-view', (box) => ({
            page: document.documentElement.scrollWidth,
            boxScrolls: box.scrollWidth > box.clientWidth,
        }));
        assert.deepEqual(narrow, { page: 320, boxScrolls: true });
        assert.deepEqual(session.errors, []);
    });
});
