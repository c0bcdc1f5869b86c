// Text from the backend, the service's probe or the user is shown as text:
// markup in it is displayed literally and never runs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clickDot, popoverContent, tableRows, text } from './lib/dom.js';
import { idle, popoverReady } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const ALERT = '<img src=x onerror=alert(1)>';
const FLAG = (n) => `<img src=x onerror="window.__xss=${n}">`;
const SCRIPT = (n) => `<script>window.__xss=${n}</script>`;

describe('escaping', { timeout: 120000 }, () => {
    const suite = stackPerSuite();

    async function assertNothingRan(session) {
        const { page } = session;
        assert.deepEqual(session.dialogs, [], 'no dialog opened');
        assert.equal(await page.evaluate(() => window.__xss), undefined);
        assert.equal(await page.evaluate(() => document.querySelectorAll('img, b').length), 0, 'no element made from text');
        assert.deepEqual(session.errors, []);
    }

    test('backend texts on the dashboard and in the popover', async () => {
        suite.stack.backend.reset();
        suite.stack.backend.replies['server.ping'] = { result: { status: FLAG(1), version: '<b>1</b>' } };
        suite.stack.backend.replies['db.list'] = {
            result: {
                databases: [
                    { name: ALERT, doc_count: 1, size_bytes: 1, status: SCRIPT(2) },
                    { name: 'a & b "quoted" \'single\'', doc_count: 2, size_bytes: 2, status: '<i>x</i>' },
                ],
            },
        };
        suite.stack.backend.replies['rpc.health'] = { error: { code: -32000, message: `${FLAG(3)} & "more"` } };
        const session = await suite.stack.open();
        const { page } = session;
        try {
            await idle(page);
            assert.equal(await text(page, '#status'), `${FLAG(1)} v<b>1</b>`);
            assert.deepEqual(await tableRows(page), [
                [ALERT, '1', '1 B', SCRIPT(2)],
                ['a & b "quoted" \'single\'', '2', '2 B', '<i>x</i>'],
            ]);
            assert.equal(await page.locator('#db-table script, #db-table i').count(), 0);

            await popoverReady(page);
            await clickDot(page);
            const shown = await popoverContent(page);
            assert.deepEqual(shown.rows[1], ['❌ Backend', `${FLAG(3)} & "more"`]);
            assert.equal(shown.images, 0);
            await assertNothingRan(session);
        } finally {
            await session.context.close();
        }
    });

    test('the service probe names in the popover', async () => {
        suite.stack.backend.reset();
        const session = await suite.stack.open();
        const { page } = session;
        try {
            await idle(page);
            await page.route('**/indexer/health', (route) =>
                route.fulfill({
                    status: 200,
                    contentType: 'application/json',
                    body: JSON.stringify({ service: ALERT, version: SCRIPT(4) }),
                }),
            );
            await page.evaluate(() => poll());
            await popoverReady(page);
            await clickDot(page);
            const shown = await popoverContent(page);
            assert.deepEqual(shown.rows[0], ['✅ UI Server', `${ALERT} v${SCRIPT(4)}`]);
            await assertNothingRan(session);
        } finally {
            await session.context.close();
        }
    });

    test('console input and replies', async () => {
        suite.stack.backend.reset();
        suite.stack.backend.replies['rpc.discover'] = { result: { note: FLAG(5) } };
        const session = await suite.stack.open();
        const { page } = session;
        try {
            await idle(page);
            await page.fill('#query-input', '{"method":"rpc.discover","id":"<b>id</b>"}');
            await page.click('button:text-is("Send")');
            await idle(page);
            const shown = await page.textContent('#query-results');
            assert.deepEqual(JSON.parse(shown), { jsonrpc: '2.0', id: '<b>id</b>', result: { note: FLAG(5) } });

            await page.route('**/indexer/rpc', (route) => route.fulfill({ status: 200, body: ALERT }));
            await page.click('button:text-is("Send")');
            await idle(page);
            assert.match(await page.textContent('#query-results'), /^Error: /);
            await assertNothingRan(session);
        } finally {
            await session.context.close();
        }
    });
});
