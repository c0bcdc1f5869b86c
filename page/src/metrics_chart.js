// Calls per second by outcome and the backend's p50/p99 latency, from the service's /metrics,
// as this page saw them over the last 15 minutes. /metrics is read on each dashboard refresh as a
// request of its own: when it fails, only this chart says so; the rest of the dashboard goes on.

const CHART_WINDOW_MS = 15 * 60 * 1000;
const CALLS_FAMILY = 'zarn_indexer_ui_rpc_calls_total';
const LATENCY_FAMILY = 'zarn_indexer_ui_backend_call_duration_seconds';
const OUTCOMES = [
  { key: 'result', label: 'Results' },
  { key: 'error', label: 'Errors' },
  { key: 'backend_unavailable', label: 'Backend unavailable' },
  { key: 'refused', label: 'Refused' },
];
const QUANTILES = [
  { key: 'p50', q: 0.5, label: 'p50 latency' },
  { key: 'p99', q: 0.99, label: 'p99 latency' },
];
const SVG_NS = 'http://www.w3.org/2000/svg';
// The drawing's own units; the style sheet scales it to the card's width.
const PLOT = { width: 600, height: 150, pad: 4 };

// This page's readings, oldest first: { t: Date.now() at arrival, calls, buckets }.
const chartSamples = [];

// One label set: `a="x",b="y\"z"` gives { a: 'x', b: 'y"z' }; null when it is not one.
function parseLabels(text) {
  const labels = {};
  const re = /\s*([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*"((?:[^"\\]|\\.)*)"\s*(,|$)/y;
  let at = 0;
  while (at < text.length) {
    re.lastIndex = at;
    const m = re.exec(text);
    if (!m) return text.slice(at).trim() === '' ? labels : null;
    labels[m[1]] = m[2].replace(/\\(.)/g, (_, c) => (c === 'n' ? '\n' : c));
    at = re.lastIndex;
    if (m[3] === '') break;
  }
  return labels;
}

function sampleValue(text) {
  if (text === '+Inf') return Infinity;
  if (text === '-Inf') return -Infinity;
  const value = Number(text);
  return text === 'NaN' || !Number.isNaN(value) ? value : undefined;
}

// The figures the chart needs from a text exposition: the call counters by method and outcome,
// and the latency histogram's cumulative buckets by bound. Other families and comments are
// passed over; null when neither family is there (not the service's metrics at all).
function parseMetrics(text) {
  const calls = new Map();
  const buckets = new Map();
  let found = false;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)\s*(?:\{(.*)\})?\s+(\S+)(?:\s+-?\d+)?$/.exec(line);
    if (!m || (m[1] !== CALLS_FAMILY && m[1] !== LATENCY_FAMILY + '_bucket')) continue;
    const labels = parseLabels(m[2] ?? '');
    const value = sampleValue(m[3]);
    if (labels === null || value === undefined) continue;
    found = true;
    if (m[1] === CALLS_FAMILY) {
      const key = JSON.stringify([labels.method ?? '', labels.outcome ?? '']);
      calls.set(key, (calls.get(key) ?? 0) + value);
    } else {
      const le = sampleValue(labels.le ?? '');
      if (le !== undefined) buckets.set(le, (buckets.get(le) ?? 0) + value);
    }
  }
  return found ? { calls, buckets } : null;
}

// A service that restarted counts from zero again: some counter of `after` is below `before`.
function countersReset(before, after) {
  for (const [series, from] of [...before.calls, ...before.buckets]) {
    const to = typeof series === 'number' ? after.buckets.get(series) : after.calls.get(series);
    if ((to ?? 0) < from) return true;
  }
  return false;
}

// The q-quantile of the observations between two readings, from their buckets' differences,
// interpolated linearly inside the bucket it falls in (as Prometheus' histogram_quantile does);
// null when there were none.
function bucketQuantile(q, before, after) {
  const bounds = [...after.buckets.keys()].sort((a, b) => a - b);
  if (bounds.length < 2 || bounds[bounds.length - 1] !== Infinity) return null;
  let highest = 0;
  const counts = bounds.map((le) => {
    highest = Math.max(highest, after.buckets.get(le) - (before.buckets.get(le) ?? 0));
    return highest;
  });
  const total = counts[counts.length - 1];
  if (!(total > 0)) return null;
  const rank = q * total;
  let b = counts.findIndex((c) => c >= rank);
  if (b === bounds.length - 1) return bounds[bounds.length - 2];
  if (b === 0 && bounds[0] <= 0) return bounds[0];
  const start = b > 0 ? bounds[b - 1] : 0;
  const below = b > 0 ? counts[b - 1] : 0;
  return start + (bounds[b] - start) * ((rank - below) / (counts[b] - below));
}

// Calls per second of each outcome, summed over the methods, between two readings.
function outcomeRates(before, after) {
  const seconds = (after.t - before.t) / 1000;
  const rates = Object.fromEntries(OUTCOMES.map((o) => [o.key, 0]));
  for (const [series, to] of after.calls) {
    const outcome = JSON.parse(series)[1];
    if (outcome in rates) rates[outcome] += (to - (before.calls.get(series) ?? 0)) / seconds;
  }
  return rates;
}

// One point per pair of consecutive readings, at the later one's time. An interval across a
// restart has no point: a line breaks there (gap: true) rather than dive below zero.
function chartPoints(samples) {
  const points = [];
  for (let i = 1; i < samples.length; i++) {
    const [before, after] = [samples[i - 1], samples[i]];
    if (after.t <= before.t || countersReset(before, after)) {
      points.push({ t: after.t, gap: true });
      continue;
    }
    const point = { t: after.t, gap: false, rates: outcomeRates(before, after) };
    for (const { key, q } of QUANTILES) point[key] = bucketQuantile(q, before, after);
    points.push(point);
  }
  return points;
}

function keepSample(sample) {
  chartSamples.push(sample);
  const oldest = sample.t - CHART_WINDOW_MS;
  while (chartSamples.length > 0 && chartSamples[0].t < oldest) chartSamples.shift();
}

async function readMetrics() {
  let res;
  try {
    res = await fetch(serviceUrl('/metrics'), { cache: 'no-store' });
  } catch (e) {
    return { error: 'metrics unavailable: ' + (e?.message || 'no reply') };
  }
  const body = await res.text().catch(() => '');
  if (!res.ok) {
    const reply = classifyReply(res, body);
    return { error: 'No figures: ' + (reply.refused ? reply.message : httpLine(res)) };
  }
  const figures = parseMetrics(body);
  if (figures === null) return { error: 'No figures: the reply holds no call metrics (' + httpLine(res) + ')' };
  return { sample: { t: Date.now(), ...figures } };
}

async function refreshMetrics() {
  const { sample, error } = await readMetrics();
  if (sample) keepSample(sample);
  drawMetrics(error ?? '');
}

function fmtRate(value) {
  return value === undefined ? '-' : value.toFixed(2) + '/s';
}

function fmtSeconds(value) {
  if (value === null || value === undefined) return '-';
  if (value >= 1) return value.toFixed(2) + ' s';
  return (value * 1000).toFixed(value >= 0.01 ? 1 : 3) + ' ms';
}

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

// A scale's top: the largest value rounded up to 1, 2 or 5 times a power of ten.
function niceTop(value) {
  if (!(value > 0)) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  return [1, 2, 5, 10].map((m) => m * power).find((top) => top >= value);
}

// Draws `series` ([{ key, values: [[t, v] or null for a break] }]) into the svg with id `id`,
// one polyline per unbroken run, time across the last 15 minutes up to `now`.
function drawSeries(id, series, now, summary) {
  const svg = document.getElementById(id);
  const top = niceTop(Math.max(0, ...series.flatMap((s) => s.values.filter(Boolean).map(([, v]) => v))));
  const { width, height, pad } = PLOT;
  const x = (t) => (width * (t - (now - CHART_WINDOW_MS))) / CHART_WINDOW_MS;
  const y = (v) => pad + (height - 2 * pad) * (1 - v / top);
  const parts = [svg.querySelector('title'), svg.querySelector('desc')];
  parts.push(svgElement('line', { class: 'metrics-axis', x1: 0, y1: y(0), x2: width, y2: y(0) }));
  for (const { key, values } of series) {
    const group = svgElement('g', { class: 'metrics-line metrics-' + key, 'data-series': key });
    let run = [];
    const flush = () => {
      if (run.length === 0) return;
      group.append(svgElement('polyline', {
        points: run.map(([t, v]) => x(t).toFixed(2) + ',' + y(v).toFixed(2)).join(' '),
        'data-values': run.map(([t, v]) => t + ':' + v).join(' '),
      }));
      if (run.length === 1) {
        group.append(svgElement('circle', { cx: x(run[0][0]).toFixed(2), cy: y(run[0][1]).toFixed(2), r: 2 }));
      }
      run = [];
    };
    for (const value of values) {
      if (value === null) flush();
      else run.push(value);
    }
    flush();
    parts.push(group);
  }
  parts[1].textContent = summary;
  svg.replaceChildren(...parts);
  return top;
}

function drawMetrics(error) {
  const points = chartPoints(chartSamples);
  const now = chartSamples.length > 0 ? chartSamples[chartSamples.length - 1].t : Date.now();
  const latest = points[points.length - 1];
  const shown = latest && !latest.gap ? latest : undefined;

  const rateSeries = OUTCOMES.map(({ key }) => ({
    key,
    values: points.map((p) => (p.gap ? null : [p.t, p.rates[key]])),
  }));
  const latencySeries = QUANTILES.map(({ key }) => ({
    key,
    values: points.map((p) => (p.gap || p[key] === null ? null : [p.t, p[key]])),
  }));

  const rateText = OUTCOMES.map(({ key, label }) => [key, label, fmtRate(shown?.rates[key])]);
  const latencyText = QUANTILES.map(({ key, label }) => [key, label, fmtSeconds(shown?.[key])]);
  for (const [key, , text] of [...rateText, ...latencyText]) {
    document.getElementById('metrics-' + key + '-now').textContent = text;
  }
  const said = (rows) => rows.map(([, label, text]) => label + ' ' + text).join(', ');
  const span = chartSamples.length + ' readings over the last 15 minutes';
  const rateTop = drawSeries('metrics-calls', rateSeries, now,
    chartSamples.length < 2 ? 'No figures yet.' : 'Latest: ' + said(rateText) + '; ' + span + '.');
  const latencyTop = drawSeries('metrics-latency', latencySeries, now,
    chartSamples.length < 2 ? 'No figures yet.' : 'Latest: ' + said(latencyText) + '; ' + span + '.');
  document.getElementById('metrics-calls-scale').textContent = '0 to ' + fmtRate(rateTop);
  document.getElementById('metrics-latency-scale').textContent = '0 to ' + fmtSeconds(latencyTop);

  const note = document.getElementById('metrics-note');
  let text = error;
  if (!text && chartSamples.length < 2) text = 'Collecting: the first figures come with the next refresh.';
  showOutcome(note, text, error !== '');
}
