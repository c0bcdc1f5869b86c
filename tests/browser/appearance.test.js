// How the page looks: document head, layout and the colour fallbacks, with
// screenshots of the dashboard in each connection state (tests/artifacts/).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clickDot, computed, dotState, popoverContent } from './lib/dom.js';
import { idle, popoverReady, saveScreenshot } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

describe('appearance', { timeout: 120000 }, () => {
    const suite = stackPerSuite();

    async function open() {
        const session = await suite.stack.open();
        await idle(session.page);
        await popoverReady(session.page);
        return session;
    }

    test('the head holds the title, meta data and only the injected script', async () => {
        const { page, context } = await open();
        try {
            const head = await page.evaluate(() => ({
                lang: document.documentElement.lang,
                title: document.title,
                charset: document.characterSet,
                viewport: document.querySelector('meta[name=viewport]')?.content,
                scripts: [...document.head.querySelectorAll('script')].map((s) => s.textContent),
                styleSheets: document.head.querySelectorAll('style').length,
            }));
            assert.deepEqual(head, {
                lang: 'en',
                title: 'Zarn Indexer',
                charset: 'UTF-8',
                viewport: 'width=device-width, initial-scale=1',
                scripts: ['window.BASE_PATH="/indexer";'],
                styleSheets: 1,
            });
            // Body scripts in their order: dashboard, theme sync, bundle, indicator.
            const body = await page.evaluate(() =>
                [...document.body.querySelectorAll('script, style')].map((s) =>
                    s.src ? `bundle ${s.integrity.split('-')[0]} ${s.crossOrigin}` : s.tagName.toLowerCase(),
                ),
            );
            assert.deepEqual(body, ['script', 'script', 'bundle sha384 anonymous', 'style', 'script']);
        } finally {
            await context.close();
        }
    });

    test('layout and colours without a host theme', async () => {
        const { page, context } = await open();
        try {
            assert.deepEqual(await computed(page, 'body', ['backgroundColor', 'color']), {
                backgroundColor: 'rgb(33, 37, 41)',
                color: 'rgb(222, 226, 230)',
            });
            assert.deepEqual(await computed(page, '.header', ['backgroundColor', 'display', 'alignItems']), {
                backgroundColor: 'rgb(43, 48, 53)',
                display: 'flex',
                alignItems: 'center',
            });
            assert.deepEqual(await computed(page, '.card', ['backgroundColor', 'borderTopColor', 'borderRadius']), {
                backgroundColor: 'rgb(43, 48, 53)',
                borderTopColor: 'rgba(255, 255, 255, 0.18)',
                borderRadius: '8px',
            });
            assert.deepEqual(await computed(page, '#rpc-send', ['backgroundColor', 'color']), {
                backgroundColor: 'rgb(0, 122, 255)',
                color: 'rgb(255, 255, 255)',
            });
            await page.hover('button:text-is("Send")');
            assert.equal((await computed(page, '#rpc-send', ['backgroundColor'])).backgroundColor, 'rgb(88, 86, 214)');

            assert.deepEqual(await computed(page, '#status-dot', ['width', 'height', 'borderRadius', 'cursor']), {
                width: '10px',
                height: '10px',
                borderRadius: '50%',
                cursor: 'pointer',
            });
            const box = async (selector) => page.locator(selector).first().boundingBox();
            const [header, title, dot, status] = await Promise.all(['.header', '.header h1', '#status-dot', '#status'].map(box));
            assert.ok(title.x < dot.x && dot.x < status.x, 'title, dot, status from left to right');
            assert.ok(Math.abs(header.x + header.width - 32 - (status.x + status.width)) < 1, 'status at the right end');
            // Three cards side by side at this width, in one row.
            const cards = await page.locator('.card').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
            assert.equal(new Set(cards).size, 1);
            assert.equal(cards.length, 3);
        } finally {
            await context.close();
        }
    });

    test('screenshots: connected, backend down, disconnected', async () => {
        const { page, context } = await open();
        try {
            assert.equal((await dotState(page)).className, '');
            await saveScreenshot(page, 'dashboard-connected.png');
            await clickDot(page);
            await popoverContent(page);
            await saveScreenshot(page, 'dashboard-connected-popover.png');
            await page.click('h1');

            await suite.stack.stopBackend();
            await page.evaluate(() => Promise.all([refresh(), poll()]));
            assert.equal((await dotState(page)).className, 'backend-down');
            await saveScreenshot(page, 'dashboard-backend-down.png');
            await clickDot(page);
            assert.equal((await popoverContent(page)).heading, 'Backend Down');
            await saveScreenshot(page, 'dashboard-backend-down-popover.png');
            await page.click('h1');

            await suite.stack.stopService();
            await page.evaluate(() => Promise.all([refresh(), poll()]));
            assert.equal((await dotState(page)).className, 'disconnected');
            assert.equal(await page.textContent('#status'), 'disconnected');
            await saveScreenshot(page, 'dashboard-disconnected.png');
            await clickDot(page);
            assert.equal((await popoverContent(page)).heading, 'Disconnected');
            await saveScreenshot(page, 'dashboard-disconnected-popover.png');
        } finally {
            await context.close();
            if (!suite.stack.service) await suite.stack.startService();
            if (!suite.stack.backend) await suite.stack.startBackend();
        }
    });

    test('screenshot: backend down from the start, on a narrow screen', async () => {
        await suite.stack.stopBackend();
        const session = await suite.stack.open();
        try {
            await session.page.setViewportSize({ width: 390, height: 844 });
            await idle(session.page);
            assert.equal(await session.page.textContent('#status'), 'Backend unavailable');
            await saveScreenshot(session.page, 'dashboard-backend-down-narrow.png');
        } finally {
            await session.context.close();
            await suite.stack.startBackend();
        }
    });
});
