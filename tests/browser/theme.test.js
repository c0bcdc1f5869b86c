// Theme sync with an embedding host page: the ready message, theme messages
// from the parent frame, and messages from anywhere else.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { clickDot, computed, popoverContent } from './lib/dom.js';
import { eachCase, idle, popoverReady, saveScreenshot } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';
import { HOST_LIGHT_THEME } from './lib/themes.js';

function hostPage(uiUrl) {
    return `<!DOCTYPE html>
<html><head><title>host</title></head><body>
<script>
window.got = [];
addEventListener('message', (e) => got.push({ data: e.data, fromUi: e.source === frames.ui }));
</script>
<iframe name="ui" src="${uiUrl}" width="1100" height="700"></iframe>
<iframe name="other" srcdoc="<p>another frame of the host</p>"></iframe>
</body></html>`;
}

// What the theme messages can change on the admin page's root element.
const rootTheme = () => {
    const root = document.documentElement;
    const vars = {};
    for (let i = 0; i < root.style.length; i++) vars[root.style[i]] = root.style.getPropertyValue(root.style[i]).trim();
    return { vars, mode: root.getAttribute('data-bs-theme') };
};

describe('theme sync', { timeout: 120000 }, () => {
    const suite = stackPerSuite({ pages: true });

    // The admin page in a frame of a host page on another origin.
    async function openFramed() {
        const url = `${suite.stack.hostOrigin}/host.html`;
        suite.session = await suite.stack.open({
            url,
            routes: { [url]: { status: 200, contentType: 'text/html', body: hostPage(suite.stack.prefixedUrl) } },
        });
        const { page } = suite.session;
        const ui = page.frame({ name: 'ui' });
        await ui.waitForFunction(() => typeof poll === 'function', null, { polling: 20 });
        await idle(ui);
        // Registered after the page's own listener, so it sees each message
        // only once the page has handled it.
        await ui.evaluate(() => {
            window.__seen = 0;
            addEventListener('message', () => window.__seen++);
        });
        // Delivers a message from `sender` (a frame) to the admin page and
        // waits until the page has handled it.
        const deliver = async (sender, message) => {
            const seen = await ui.evaluate(() => window.__seen);
            await sender.evaluate((m) => {
                const target = window.frames.ui || window.parent.frames.ui || window;
                target.postMessage(m, '*');
            }, message);
            await ui.waitForFunction((n) => window.__seen > n, seen, { polling: 10 });
        };
        return { page, ui, other: page.frame({ name: 'other' }), deliver };
    }

    test('inside a frame the page announces itself once to its parent', async () => {
        const { page } = await openFramed();
        await page.waitForFunction(() => got.length > 0, null, { polling: 20 });
        assert.deepEqual(await page.evaluate(() => got), [{ data: { type: 'zarn:theme-ready' }, fromUi: true }]);
    });

    test('theme messages from the parent set "--" properties and the mode', async () => {
        const { page, ui, deliver } = await openFramed();
        await deliver(page.mainFrame(), {
            type: 'zarn:theme',
            vars: { '--color-background': '#fafafa', '--color-text': '#111111', color: 'red', background: 'blue' },
            mode: 'light',
        });
        assert.deepEqual(await ui.evaluate(rootTheme), {
            vars: { '--color-background': '#fafafa', '--color-text': '#111111' },
            mode: 'light',
        });
        assert.deepEqual(await computed(ui, 'body', ['backgroundColor', 'color']), {
            backgroundColor: 'rgb(250, 250, 250)',
            color: 'rgb(17, 17, 17)',
        });

        // A later message adds to the earlier ones; without "mode" the mode stays.
        await deliver(page.mainFrame(), { type: 'zarn:theme', vars: { '--color-surface': '#eeeeee', '--color-text': '#222222' } });
        assert.deepEqual(await ui.evaluate(rootTheme), {
            vars: { '--color-background': '#fafafa', '--color-text': '#222222', '--color-surface': '#eeeeee' },
            mode: 'light',
        });
        assert.equal((await computed(ui, '.header', ['backgroundColor'])).backgroundColor, 'rgb(238, 238, 238)');

        // "mode" alone, and vars that are not an object, are fine.
        await deliver(page.mainFrame(), { type: 'zarn:theme', vars: 'nope', mode: 'dark' });
        assert.equal((await ui.evaluate(rootTheme)).mode, 'dark');
        await deliver(page.mainFrame(), { type: 'zarn:theme', vars: {}, mode: '' });
        assert.equal((await ui.evaluate(rootTheme)).mode, 'dark');
    });

    test('a full host theme restyles the page and the popover', async () => {
        const { page, ui, deliver } = await openFramed();
        await deliver(page.mainFrame(), { type: 'zarn:theme', vars: HOST_LIGHT_THEME, mode: 'light' });
        await popoverReady(ui);
        await clickDot(ui);
        await popoverContent(ui);
        assert.deepEqual(await computed(ui, '.popover', ['backgroundColor', 'color']), {
            backgroundColor: 'rgb(255, 255, 255)',
            color: 'rgb(31, 35, 40)',
        });
        assert.equal((await computed(ui, '.popover button', ['borderTopColor'])).borderTopColor, 'rgb(209, 217, 224)');
        assert.equal((await computed(ui, '#status', ['color'])).color, 'rgb(26, 127, 55)');
        await saveScreenshot(page, 'dashboard-host-theme.png');
    });

    test('every other message changes nothing', async () => {
        const { page, ui, other, deliver } = await openFramed();
        const theme = { type: 'zarn:theme', vars: { '--color-primary': '#ff0000' }, mode: 'light' };
        const cases = [
            { name: 'another type from the parent', from: () => page.mainFrame(), message: { ...theme, type: 'zarn:other' } },
            { name: 'the ready type from the parent', from: () => page.mainFrame(), message: { ...theme, type: 'zarn:theme-ready' } },
            { name: 'null from the parent', from: () => page.mainFrame(), message: null },
            { name: 'a string from the parent', from: () => page.mainFrame(), message: 'zarn:theme' },
            { name: 'a theme from a sibling frame', from: () => other, message: theme },
            { name: 'a theme the page posts to itself', from: () => ui, message: theme },
        ];
        await eachCase(cases, async (c) => {
            await deliver(c.from(), c.message);
            assert.deepEqual(await ui.evaluate(rootTheme), { vars: {}, mode: null });
        });
        assert.equal((await computed(ui, 'button', ['backgroundColor'])).backgroundColor, 'rgb(0, 122, 255)');
    });

    test('opened directly, the page posts no ready message and takes no theme', async () => {
        suite.session = await suite.stack.open({
            init: () => {
                window.__messages = [];
                addEventListener('message', (e) => window.__messages.push(e.data));
            },
        });
        const { page } = suite.session;
        await idle(page);
        await page.evaluate(() => window.postMessage({ type: 'zarn:theme', vars: { '--color-primary': '#ff0000' }, mode: 'light' }, '*'));
        await page.waitForFunction(() => window.__messages.length > 0, null, { polling: 10 });
        // Messages to one window arrive in order, so a ready message would come first.
        assert.deepEqual(await page.evaluate(() => window.__messages.map((m) => m.type)), ['zarn:theme']);
        assert.deepEqual(await page.evaluate(rootTheme), { vars: {}, mode: null });
    });
});
