// The page against axe-core's WCAG 2.2 A and AA rules, in each state a person can find it in:
// connected, backend down, service down, popover open, a console reply, a 320 px screen, in the
// page's own dark colours and a host's light theme, and with the user asking for more contrast.
// The only colour pairs let through are the fixed ones listed in KEPT_PAIRS, and none of them
// under prefers-contrast: more.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { repoRoot } from '../lib/harness.js';
import { openPopover } from './lib/dom.js';
import { eachCase, idle, popoverReady } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';
import { HOST_LIGHT_THEME } from './lib/themes.js';

const AXE = path.join(repoRoot, 'node_modules/axe-core/axe.min.js');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];
// axe's best-practice rules on structure, which the WCAG tags leave out.
const STRUCTURE_RULES = ['landmark-one-main', 'landmark-banner-is-top-level', 'landmark-unique', 'page-has-heading-one', 'scrollable-region-focusable'];

// Colour pairs the page keeps as they are by design, with the contrast axe measures for them.
// Each is matched by its foreground and background; the ratio is checked to within 0.05.
export const KEPT_PAIRS = [
    // The page's own dark colours.
    { name: 'success text ("ok v0.1.3") on the surface', fg: '#198754', bg: '#2b3035', ratio: 2.93 },
    { name: 'error text on the surface', fg: '#dc3545', bg: '#2b3035', ratio: 2.94 },
    { name: 'button text on primary (Send)', fg: '#ffffff', bg: '#007aff', ratio: 4.01 },
    // The popover's "Last:" line, in its fallback grey.
    { name: 'popover "Last:" on the surface', fg: '#888888', bg: '#2b3035', ratio: 3.75 },
    // The popover's state heading, in its fixed green, on a host's white surface.
    { name: 'popover heading "Connected" on a light surface', fg: '#3fb950', bg: '#ffffff', ratio: 2.54 },
];
const near = (a, b) => Math.abs(a - b) <= 0.05;

// axe's color-contrast nodes that are not one of KEPT_PAIRS (all of them when `strict`).
function unexpected(violation, strict) {
    if (violation.id !== 'color-contrast') return violation.nodes;
    return violation.nodes.filter((node) => {
        const data = node.any.find((c) => c.id === 'color-contrast')?.data;
        if (strict || !data) return true;
        const kept = KEPT_PAIRS.find((p) => p.fg === data.fgColor && p.bg === data.bgColor);
        return !kept || !near(kept.ratio, data.contrastRatio);
    });
}

// One line per offending node: rule, element and, for contrast, the colours.
function describeNode(id, node) {
    const data = node.any.find((c) => c.id === 'color-contrast')?.data;
    const colours = data ? ` ${data.fgColor} on ${data.bgColor} = ${data.contrastRatio}` : '';
    return `${id}: ${node.target.join(' ')}${colours}`;
}

// axe waits on timers, which the page's paused clock holds: the clock moves in small steps
// until the run is done (far less than a refresh cycle).
async function axeViolations(page) {
    if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
    await page.evaluate(({ tags, rules }) => {
        window.__axe = undefined;
        window.axe.run(document, {
            runOnly: { type: 'tag', values: tags },
            rules: Object.fromEntries(rules.map((id) => [id, { enabled: true }])),
            resultTypes: ['violations'],
        }).then(
            (result) => (window.__axe = result.violations.map(({ id, nodes }) => ({ id, nodes: nodes.map(({ target, any }) => ({ target, any })) }))),
            (error) => (window.__axe = { error: String(error) }));
    }, { tags: TAGS, rules: STRUCTURE_RULES });
    for (;;) {
        const result = await page.evaluate(() => window.__axe);
        if (result?.error) throw new Error(result.error);
        if (result) return result;
        await page.clock.runFor(20);
    }
}

describe('accessibility (axe, WCAG 2.2 A/AA)', { timeout: 300000 }, () => {
    const suite = stackPerSuite({ reset: true, pages: true });

    async function cycle(page) {
        await page.evaluate(() => Promise.all([refresh(), poll()]));
        await idle(page);
    }

    async function restore() {
        if (!suite.stack.service) await suite.stack.startService();
        if (!suite.stack.backend) await suite.stack.startBackend();
    }

    // How the page is brought into each state after a first good refresh.
    const STATES = [
        { name: 'connected', reach: async () => {} },
        { name: 'backend down', reach: async (page) => {
            await suite.stack.stopBackend();
            await cycle(page);
        } },
        { name: 'service down', reach: async (page) => {
            await suite.stack.stopService();
            await cycle(page);
        } },
        { name: 'popover open', reach: async (page) => {
            await popoverReady(page);
            await openPopover(page);
            // Its fade-in runs on real time: measured halfway, every colour would be washed out.
            await page.waitForFunction(() => getComputedStyle(document.querySelector('.popover.show')).opacity === '1');
        } },
        { name: 'console with a reply', reach: async (page) => {
            await page.fill('#query-input', '{"jsonrpc":"2.0","method":"server.ping","params":{},"id":1}');
            await page.click('#rpc-send');
            await idle(page);
            await page.locator('#query-results:not(:empty)').waitFor();
        } },
        { name: '320 px wide', reach: async (page) => {
            await page.setViewportSize({ width: 320, height: 800 });
        } },
    ];
    const THEMES = [
        { name: 'dark', apply: async () => {} },
        // Set where the host's theme message puts it (the page takes that message only in a
        // frame, and axe checks the page itself).
        { name: 'host light', apply: (page) => page.evaluate((vars) => {
            for (const [name, value] of Object.entries(vars)) document.documentElement.style.setProperty(name, value);
            document.documentElement.setAttribute('data-bs-theme', 'light');
        }, HOST_LIGHT_THEME) },
    ];
    const CONTRASTS = [
        { name: 'default contrast', media: 'no-preference', strict: false },
        { name: 'prefers-contrast: more', media: 'more', strict: true },
    ];
    const CASES = CONTRASTS.flatMap((contrast) =>
        THEMES.flatMap((theme) => STATES.map((state) => ({ name: `${state.name}, ${theme.name}, ${contrast.name}`, state, theme, contrast }))));

    test('no violation in any state, theme or contrast preference', async (t) => {
        const counts = {};
        const failures = [];
        await eachCase(CASES, async (c) => {
            suite.session = await suite.stack.open({ clock: true });
            const { page } = suite.session;
            await page.emulateMedia({ contrast: c.contrast.media });
            await idle(page);
            await c.theme.apply(page);
            await c.state.reach(page);
            const violations = await axeViolations(page);
            counts[c.name] = violations.reduce((n, v) => n + v.nodes.length, 0);
            for (const v of violations) {
                for (const node of unexpected(v, c.contrast.strict)) failures.push(`[${c.name}] ${describeNode(v.id, node)}`);
            }
            await suite.session.context.close();
            suite.session = undefined;
            await restore();
        });
        for (const [name, n] of Object.entries(counts)) t.diagnostic(`${name}: ${n} axe node(s) in violation`);
        assert.deepEqual(failures, [], `axe violations:\n${failures.join('\n')}`);
    });

    // What axe has no rule for: a name for every table and scroll box, headings that say
    // different things, one clock format, a declared colour scheme.
    test('the page names its tables, scroll areas and headings apart, and declares its colour scheme', async () => {
        suite.session = await suite.stack.open({ clock: true });
        const { page } = suite.session;
        await idle(page);
        await page.evaluate(() => document.getElementById('db-detail-body').removeAttribute('hidden'));
        const shown = await page.evaluate(() => {
            const name = (el) => el.getAttribute('aria-label') || el.querySelector('caption')?.textContent || '';
            const headings = [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => h.getAttribute('aria-label') || h.textContent);
            return {
                landmarks: ['header', 'main'].map((tag) => document.querySelectorAll(tag).length),
                unnamedTables: [...document.querySelectorAll('table')].filter((t) => !name(t) && !t.closest('.popover')).map((t) => t.id || t.className),
                scrollAreas: [...document.querySelectorAll('.table-wrap')].map((w) => [w.getAttribute('role'), w.tabIndex, Boolean(w.getAttribute('aria-label'))]),
                repeatedHeadings: headings.filter((h, i) => headings.indexOf(h) !== i),
                colorScheme: getComputedStyle(document.documentElement).colorScheme,
            };
        });
        assert.deepEqual(shown.landmarks, [1, 1]);
        assert.deepEqual(shown.unnamedTables, []);
        assert.ok(shown.scrollAreas.length >= 2);
        for (const area of shown.scrollAreas) assert.deepEqual(area, ['region', 0, true]);
        assert.deepEqual(shown.repeatedHeadings, []);
        assert.equal(shown.colorScheme, 'dark');
    });
});
