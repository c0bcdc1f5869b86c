// The RPC console: default request, text sent unchanged, reply shown as
// indented JSON, errors, and the keyboard shortcut.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { defaultReplies } from '../blackbox/fake_backend.js';
import { eachCase, idle, Stack } from './lib/stack.js';

const DEFAULT_REQUEST = '{"jsonrpc":"2.0","method":"rpc.discover","params":{},"id":1}';

describe('RPC console', { timeout: 120000 }, () => {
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
        await page.evaluate(() => (document.getElementById('query-results').textContent = ''));
        stack.backend.reset();
    });
    afterEach(() => assert.deepEqual(session.errors, [], 'no script errors in the page'));

    // Sends with `act` and returns what was posted and what the reply box shows.
    async function send(act = () => page.click('button:text-is("Send")')) {
        const posted = page.waitForRequest((r) => r.url().endsWith('/indexer/rpc'));
        await act();
        const body = (await posted).postData();
        await idle(page);
        return { body, shown: await page.textContent('#query-results') };
    }

    function assertShownAsJson(shown, expected) {
        assert.deepEqual(JSON.parse(shown), expected);
        assert.equal(shown, JSON.stringify(JSON.parse(shown), null, 2), 'indented by two spaces');
    }

    test('the default request is the placeholder', async () => {
        assert.equal(await page.getAttribute('#query-input', 'placeholder'), DEFAULT_REQUEST);
        assert.equal(await page.getAttribute('#query-input', 'rows'), '3');
        assert.equal(await page.textContent('#query-results'), '');
    });

    test('empty or blank input sends the default request', async () => {
        const inputs = [
            { name: 'empty', value: '' },
            { name: 'blank', value: '  \n\t  ' },
        ];
        await eachCase(inputs, async (c) => {
            await page.fill('#query-input', c.value);
            stack.forgetReceived();
            const { body, shown } = await send();
            assert.equal(body, DEFAULT_REQUEST);
            assert.deepEqual(stack.backend.received.map((r) => [r.method, r.params]), [['rpc.discover', {}]]);
            assertShownAsJson(shown, { jsonrpc: '2.0', id: 1, result: defaultReplies()['rpc.discover'].result });
        });
    });

    test('the input is sent trimmed but otherwise unchanged', async () => {
        const request = '{"jsonrpc":"2.0","method":"db.list","id":"x-1","extra":[1, 2]}';
        await page.fill('#query-input', `\n  ${request}  \n`);
        const { body, shown } = await send();
        assert.equal(body, request);
        assertShownAsJson(shown, { jsonrpc: '2.0', id: 'x-1', result: defaultReplies()['db.list'].result });
    });

    test('the reply is shown whatever it holds', async () => {
        const cases = [
            {
                name: 'input that is not JSON gets the proxy parse error',
                input: 'hello',
                shown: { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } },
                reachesBackend: false,
            },
            {
                name: 'backend error',
                input: '{"jsonrpc":"2.0","method":"db.drop","params":{"name":"x"},"id":3}',
                shown: { jsonrpc: '2.0', id: 3, error: { code: -32601, message: 'Method not found' } },
                reachesBackend: true,
            },
            {
                name: 'backend unavailable',
                input: '{"jsonrpc":"2.0","method":"server.stats","id":4}',
                setup: () => {
                    stack.backend.replies['server.stats'] = { httpStatus: 500, body: 'boom' };
                },
                shown: { jsonrpc: '2.0', id: 4, error: { code: -32000, message: 'Backend unavailable' } },
                reachesBackend: true,
            },
        ];
        await eachCase(cases, async (c) => {
            stack.backend.reset();
            c.setup?.();
            await page.fill('#query-input', c.input);
            const { body, shown } = await send();
            assert.equal(body, c.input);
            assertShownAsJson(shown, c.shown);
            assert.equal(stack.backend.received.length > 0, c.reachesBackend);
        });
    });

    test('failures show "Error: " and the message', async () => {
        const failures = [
            { name: 'fetch fails', handler: (route) => route.abort('connectionrefused'), message: /^Error: Failed to fetch$/ },
            {
                name: 'reply is not JSON',
                handler: (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<b>Bad Gateway</b>' }),
                message: /^Error: .*JSON/,
            },
        ];
        await eachCase(failures, async (f) => {
            await page.route('**/indexer/rpc', f.handler);
            try {
                const { shown } = await send();
                assert.match(shown, f.message);
                assert.equal(await page.locator('#query-results b').count(), 0);
            } finally {
                await page.unroute('**/indexer/rpc');
            }
        });
    });

    test('Ctrl+Enter and Cmd+Enter send like the button; other keys do not', async () => {
        const request = '{"jsonrpc":"2.0","method":"server.ping","id":9}';
        const keys = [
            { name: 'Control+Enter', sends: true },
            { name: 'Meta+Enter', sends: true },
            { name: 'Enter', sends: false },
            { name: 'Shift+Enter', sends: false },
        ];
        await eachCase(keys, async (k) => {
            await page.fill('#query-input', request);
            await page.evaluate(() => (document.getElementById('query-results').textContent = ''));
            const sent = [];
            const onRequest = (r) => r.url().endsWith('/rpc') && sent.push(r.postData());
            page.on('request', onRequest);
            await page.focus('#query-input');
            await page.keyboard.press(k.name);
            await idle(page);
            page.off('request', onRequest);
            const value = await page.inputValue('#query-input');
            if (k.sends) {
                assert.deepEqual(sent, [request]);
                assert.equal(value, request, 'no line break added');
                assertShownAsJson(await page.textContent('#query-results'), {
                    jsonrpc: '2.0',
                    id: 9,
                    result: defaultReplies()['server.ping'].result,
                });
            } else {
                assert.deepEqual(sent, []);
                assert.equal(value, `${request}\n`);
                assert.equal(await page.textContent('#query-results'), '');
            }
        });
    });
});
