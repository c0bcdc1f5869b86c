// The calls and latency chart: what it draws from a sequence of /metrics readings, one per
// dashboard refresh, served here in place of the service's own (routed on the page).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { tableRows, text } from './lib/dom.js';
import { eachCase, idle } from './lib/stack.js';
import { stackPerSuite } from './lib/suite.js';

const BOUNDS = [0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, Infinity];
const OUTCOMES = ['result', 'error', 'backend_unavailable', 'refused'];
const CALLS = 'zarn_indexer_ui_rpc_calls_total';
const LATENCY = 'zarn_indexer_ui_backend_call_duration_seconds';
const WINDOW = 15 * 60 * 1000;
const le = (bound) => (bound === Infinity ? '+Inf' : String(bound));

// A reading as the service would write it. `calls`: [method, outcome, total]; `latency`: the
// observations so far by the bound of the bucket they fall in. Other families, comments, label
// orders and an escaped label value around them, as an exposition may have them.
function exposition({ calls, latency }) {
    const lines = [
        '# HELP process_open_fds Open descriptors.',
        '# TYPE process_open_fds gauge',
        'process_open_fds 12',
        `# TYPE ${CALLS} counter`,
    ];
    calls.forEach(([method, outcome, total], i) => {
        const name = method.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
        lines.push(i % 2 ? `${CALLS}{outcome="${outcome}",method="${name}"} ${total}` : `${CALLS}{method="${name}",outcome="${outcome}"} ${total}`);
    });
    lines.push('zarn_indexer_ui_http_requests_total{route="rpc",code="200"} 999', `# TYPE ${LATENCY} histogram`);
    let below = 0;
    let sum = 0;
    for (const bound of BOUNDS) {
        below += latency[le(bound)] ?? 0;
        sum += (latency[le(bound)] ?? 0) * (bound === Infinity ? 20 : bound);
        lines.push(`${LATENCY}_bucket{le="${le(bound)}"} ${below}`);
    }
    lines.push(`${LATENCY}_sum ${sum}`, `${LATENCY}_count ${below}`, 'zarn_indexer_ui_backend_up 1', '');
    return lines.join('\n');
}

// What the chart should show between two readings `dt` ms apart: calls per second by outcome and
// the quantiles of the observations in between, interpolated within their bucket.
function expected(before, after, dt) {
    const total = (reading, outcome) => reading.calls.filter((c) => c[1] === outcome).reduce((n, c) => n + c[2], 0);
    const rates = Object.fromEntries(OUTCOMES.map((o) => [o, (total(after, o) - total(before, o)) / (dt / 1000)]));
    const counts = BOUNDS.map((b) => (after.latency[le(b)] ?? 0) - (before.latency[le(b)] ?? 0));
    const observed = counts.reduce((a, b) => a + b, 0);
    const quantile = (q) => {
        if (observed === 0) return null;
        const rank = q * observed;
        let below = 0;
        for (let i = 0; i < BOUNDS.length; i++) {
            if (below + counts[i] >= rank) {
                if (BOUNDS[i] === Infinity) return BOUNDS[i - 1];
                const start = i === 0 ? 0 : BOUNDS[i - 1];
                return start + (BOUNDS[i] - start) * ((rank - below) / counts[i]);
            }
            below += counts[i];
        }
        return BOUNDS[BOUNDS.length - 2];
    };
    return { rates, p50: quantile(0.5), p99: quantile(0.99) };
}

// The readings, one per refresh 5 s apart; `restart` marks the service started afresh before it.
const READINGS = [
    { calls: [['server.ping', 'result', 10], ['db.list', 'result', 5], ['db.info', 'error', 2]], latency: { 0.001: 10, 0.0025: 5 } },
    {
        calls: [['server.ping', 'result', 30], ['db.list', 'result', 10], ['db.info', 'error', 7], ['we"ird\\name', 'backend_unavailable', 5]],
        latency: { 0.001: 30, 0.0025: 5, 0.005: 10, 0.5: 5 },
    },
    // No calls at all in between: rates of 0, and no latency point.
    {
        calls: [['server.ping', 'result', 30], ['db.list', 'result', 10], ['db.info', 'error', 7], ['we"ird\\name', 'backend_unavailable', 5]],
        latency: { 0.001: 30, 0.0025: 5, 0.005: 10, 0.5: 5 },
    },
    // One slow call beyond the last finite bucket: p99 is that bucket's bound.
    {
        calls: [['server.ping', 'result', 70], ['db.list', 'result', 20], ['db.info', 'error', 7], ['we"ird\\name', 'backend_unavailable', 5], ['other', 'refused', 1]],
        latency: { 0.001: 30, 0.0025: 55, 0.005: 10, 0.5: 5, '+Inf': 1 },
    },
    // Restarted: every counter starts again from zero, so this interval has no point.
    { restart: true, calls: [['server.ping', 'result', 3]], latency: { 0.01: 3 } },
    { calls: [['server.ping', 'result', 13], ['db.info', 'error', 1]], latency: { 0.01: 13, 0.025: 1 } },
];

const METRICS_ROUTE = '**/indexer/metrics';

// A route that answers the page's readings of /metrics in turn: a reading, or { status, body },
// or 'abort' for a failed fetch.
function servedInTurn(answers) {
    const served = { count: 0 };
    served.handler = (route) => {
        const answer = answers[Math.min(served.count++, answers.length - 1)];
        if (answer === 'abort') return route.abort('failed');
        if (answer.status) return route.fulfill({ status: answer.status, contentType: 'text/plain', body: answer.body });
        return route.fulfill({ status: 200, contentType: 'text/plain; version=0.0.4; charset=utf-8', body: exposition(answer) });
    };
    return served;
}

// What the chart shows: per series, its unbroken runs as [time, value] and as drawn [x, y];
// the latest figures as text; the note; the screen readers' summaries.
const chartState = () => {
    const series = {};
    for (const g of document.querySelectorAll('#metrics-panel svg g[data-series]')) {
        series[g.dataset.series] = [...g.querySelectorAll('polyline')].map((line) => ({
            values: line.dataset.values.split(' ').map((p) => p.split(':').map(Number)),
            drawn: line.getAttribute('points').split(' ').map((p) => p.split(',').map(Number)),
        }));
    }
    const figures = {};
    for (const dd of document.querySelectorAll('.metrics-figures dd')) figures[dd.id.replace(/^metrics-|-now$/g, '')] = dd.textContent;
    const desc = [...document.querySelectorAll('#metrics-panel svg')].map((svg) => ({
        role: svg.getAttribute('role'),
        label: [...svg.getAttribute('aria-labelledby').split(' ')].map((id) => document.getElementById(id).textContent).join(' '),
    }));
    const note = document.getElementById('metrics-note');
    return { series, figures, desc, note: note.textContent, noteFailed: note.classList.contains('err') };
};

// A figure the page writes as "7.5 ms" or "1.20 s", in seconds.
function seconds(figure) {
    const m = /^([\d.]+) (ms|s)$/.exec(figure);
    assert.ok(m, `a latency figure: ${figure}`);
    return Number(m[1]) / (m[2] === 'ms' ? 1000 : 1);
}

function assertClose(actual, want, what) {
    assert.ok(Math.abs(actual - want) <= 1e-9 + Math.abs(want) * 0.01, `${what}: ${actual}, expected ${want}`);
}

describe('calls and latency chart', { timeout: 120000 }, () => {
    const suite = stackPerSuite({ pages: true });

    async function open(answers) {
        const served = servedInTurn(answers);
        suite.session = await suite.stack.open({ pageRoutes: { [METRICS_ROUTE]: served.handler } });
        const { page } = suite.session;
        await idle(page);
        return { page, served, start: await page.evaluate(() => Date.now()) };
    }

    async function nextRefresh(page, ms = 5000) {
        await page.clock.runFor(ms);
        await idle(page);
    }

    test('the points and figures follow the readings; a restart breaks the lines, never below zero', async () => {
        const { page, served, start } = await open(READINGS);
        assert.equal(served.count, 1);
        let state = await page.evaluate(chartState);
        assert.equal(state.note, 'Collecting: the first figures come with the next refresh.');
        assert.deepEqual(Object.values(state.figures), ['-', '-', '-', '-', '-', '-']);

        // The runs each series should have: points at each later reading's time, a break where
        // there is none (restart, or no calls for a quantile).
        const want = { ...Object.fromEntries(OUTCOMES.map((o) => [o, [[]]])), p50: [[]], p99: [[]] };
        for (let i = 1; i < READINGS.length; i++) {
            await nextRefresh(page);
            assert.equal(served.count, i + 1, 'one reading per refresh');
            state = await page.evaluate(chartState);
            assert.equal(state.note, '');
            const t = start + 5000 * i;
            const expect = READINGS[i].restart ? null : expected(READINGS[i - 1], READINGS[i], 5000);
            for (const o of OUTCOMES) {
                if (expect) want[o].at(-1).push([t, expect.rates[o]]);
                else want[o].push([]);
                assert.equal(state.figures[o], expect ? expect.rates[o].toFixed(2) + '/s' : '-', `${o} after reading ${i}`);
            }
            for (const q of ['p50', 'p99']) {
                const value = expect?.[q] ?? null;
                if (value === null) want[q].push([]);
                else want[q].at(-1).push([t, value]);
                if (value === null) assert.equal(state.figures[q], '-', `${q} after reading ${i}`);
                else assertClose(seconds(state.figures[q]), value, `${q} after reading ${i}`);
            }
            for (const d of state.desc) {
                assert.equal(d.role, 'img');
                assert.match(d.label, new RegExp(`Latest: .*; ${i + 1} readings over the last 15 minutes\\.$`));
            }
        }
        assert.match(state.desc[0].label, /Results 2\.00\/s, Errors 0\.20\/s, Backend unavailable 0\.00\/s, Refused 0\.00\/s/);

        for (const [key, runs] of Object.entries(want)) {
            const wanted = runs.filter((r) => r.length > 0);
            const drawn = state.series[key];
            assert.deepEqual(drawn.map((r) => r.values.map(([t]) => t)), wanted.map((r) => r.map(([t]) => t)), `${key}: times of its points`);
            drawn.forEach((run, r) => run.values.forEach(([, v], p) => assertClose(v, wanted[r][p][1], `${key} point ${p} of run ${r}`)));
        }
        // Drawn within the plot and higher for more: no rate ever below the zero line.
        const all = Object.values(state.series).flat();
        for (const run of all) {
            for (const [x, y] of run.drawn) assert.ok(x >= 0 && x <= 600 && y >= 0 && y <= 150, `${x},${y} inside the plot`);
        }
        for (const key of OUTCOMES) {
            const points = state.series[key].flatMap((run) => run.values.map(([, v], i) => [v, run.drawn[i][1]]));
            assert.ok(points.every(([v]) => v >= 0), `${key}: no negative rate`);
            const zeroY = Math.max(...points.map(([, y]) => y));
            for (const [v, y] of points) if (v === 0) assert.equal(y, zeroY, `${key}: zero at the bottom`);
            for (const [a, ya] of points) for (const [b, yb] of points) if (a > b) assert.ok(ya < yb, `${key}: ${a} drawn above ${b}`);
        }
    });

    test('a reading that fails leaves the dashboard alone; the chart says why and goes on', async () => {
        const [first, second] = [READINGS[0], READINGS[1]];
        const cases = [
            { name: 'HTTP 500', answer: { status: 500, body: 'boom' }, note: 'No figures: HTTP 500 Internal Server Error' },
            { name: 'HTTP 404 (a service without metrics)', answer: { status: 404, body: 'Not found' }, note: 'No figures: HTTP 404 Not Found' },
            { name: 'no reply', answer: 'abort', note: 'metrics unavailable: Failed to fetch' },
            { name: 'not metrics', answer: { status: 200, body: '<html>hello</html>\n' }, note: 'No figures: the reply holds no call metrics (HTTP 200 OK)' },
        ];
        await eachCase(cases, async (c) => {
            // Failing from the start: nothing drawn, the reason in the note, the dashboard as ever.
            let { page } = await open([c.answer]);
            let state = await page.evaluate(chartState);
            assert.deepEqual([state.note, state.noteFailed], [c.note, true]);
            assert.deepEqual(Object.values(state.series).flat(), []);
            assert.equal(await text(page, '#status'), 'ok v0.1.3');
            assert.equal(await text(page, '#db-count'), '2');
            assert.equal((await tableRows(page))[0][0], 'articles');
            await suite.session.context.close();

            // Failing between two good readings: the next one is measured from the last good one.
            let start;
            ({ page, start } = await open([first, c.answer, second]));
            await nextRefresh(page);
            state = await page.evaluate(chartState);
            assert.deepEqual([state.note, state.noteFailed], [c.note, true]);
            assert.equal(await text(page, '#status'), 'ok v0.1.3');
            assert.equal(await page.locator('#cards.stale').count(), 0, 'the cards were renewed');
            await nextRefresh(page);
            state = await page.evaluate(chartState);
            assert.deepEqual([state.note, state.noteFailed], ['', false]);
            const want = expected(first, second, 10000);
            assert.deepEqual(state.series.result.map((r) => r.values), [[[start + 10000, want.rates.result]]]);
            assert.equal(state.figures.result, want.rates.result.toFixed(2) + '/s');
        });
    });

    test('only the last 15 minutes of readings are kept', async () => {
        const reading = (n) => ({ calls: [['server.ping', 'result', n]], latency: { 0.001: n } });
        const { page, start } = await open([reading(0), reading(10), reading(40), reading(400)]);
        await nextRefresh(page);
        // Each jump fires the 5 s timer once, at its end.
        await page.clock.fastForward(10 * 60 * 1000);
        await idle(page);
        let state = await page.evaluate(chartState);
        assert.match(state.desc[0].label, /; 3 readings over/);
        assert.equal(state.series.result.flat().length, 1);
        assert.equal(state.series.result[0].values.length, 2);

        await page.clock.fastForward(6 * 60 * 1000);
        await idle(page);
        const now = await page.evaluate(() => Date.now());
        assert.ok(now - start > WINDOW);
        state = await page.evaluate(chartState);
        // The first two readings are older than 15 minutes: one interval is left, the last one.
        assert.match(state.desc[0].label, /; 2 readings over/);
        const [[t, rate]] = state.series.result[0].values;
        assert.equal(state.series.result[0].values.length, 1);
        assert.equal(t, now);
        assertClose(rate, 360 / (6 * 60), 'rate over the last interval');
        for (const [x] of state.series.result[0].drawn) assert.ok(x > 0 && x <= 600);
    });
});
