// What the console shows beside a standard JSON-RPC error code.
const ERROR_MEANINGS = new Map([
  [-32700, 'the request is not valid JSON'],
  [-32600, 'the request is not a valid JSON-RPC request'],
  [-32601, 'no such method'],
  [-32602, "the method's params are invalid"],
  [-32603, 'the backend failed internally'],
  [-32000, 'the backend could not be reached through this service'],
]);
// For replies that come without a reason phrase (HTTP/2 has none).
const HTTP_REASONS = new Map([
  [200, 'OK'], [400, 'Bad Request'], [403, 'Forbidden'], [404, 'Not Found'], [405, 'Method Not Allowed'],
  [408, 'Request Timeout'], [413, 'Content Too Large'], [415, 'Unsupported Media Type'],
  [429, 'Too Many Requests'], [500, 'Internal Server Error'], [502, 'Bad Gateway'],
  [503, 'Service Unavailable'], [504, 'Gateway Timeout'],
]);
// Methods that stop the backend or lose data: the console asks first, naming what they act on:
// the backend itself, the database named in the params, or the backend's selected database.
const CONFIRM_METHODS = new Map([
  ['server.exit', 'backend'], ['db.delete', 'named'], ['db.close', 'named'], ['doc.delete', 'selected'],
]);
const CONFIRM_PARAM_CHARS = 80;
// Calls after which the backend's selection may differ: the page asks for it again.
const SELECTION_METHODS = new Set(['db.select', 'db.close', 'db.delete']);
const BATCH_REFUSAL = 'Not sent: a batch (a JSON array of requests) is refused here. ' +
    'This service forwards one request per call; send its requests one at a time.';
const HISTORY_KEY = 'zarn.console.history';
// A method's "limit" in its template: a page that shows something.
const TEMPLATE_LIMIT = 10;
const HISTORY_LIMIT = 50;
// Larger requests are sent but not kept: a few would fill the browser's storage.
const HISTORY_MAX_CHARS = 65536;
const PLACEHOLDERS = new Map([
  ['string', () => ''], ['integer', () => 0], ['number', () => 0], ['boolean', () => false],
  ['array', () => []], ['object', () => ({})], ['null', () => null],
]);

let rpcBusy = false;
// The rows of the last reply that has some, and whether they are shown as a table.
let replyRows = null;
let replyAsTable = false;
let rpcMethods = new Map();
let rpcDocument = null;
let rpcHistory = loadHistory();
// -1 while the text is the user's own; otherwise the history entry shown, or TEMPLATE_SHOWN for a
// method's template. The user's own text is kept meanwhile, to come back to.
const TEMPLATE_SHOWN = -2;
let historyAt = -1;
let historyDraft = '';
// Set by an arrow key on the closed History list: the list then stays on the entry it landed on,
// so that the next key moves on from there.
let historyByArrow = false;

function consoleInput() {
  return document.getElementById('query-input');
}

function consoleRequest() {
  return consoleInput().value.trim() || DEFAULT_REQUEST;
}

// Writes text the user did not type, and lets the box grow to show it.
function writeRequest(text) {
  const input = consoleInput();
  input.value = text;
  input.style.height = 'auto';
  input.style.height = Math.min(input.scrollHeight + 2, 320) + 'px';
}

function loadHistory() {
  try {
    const list = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
    return Array.isArray(list) ? list.filter((t) => typeof t === 'string').slice(0, HISTORY_LIMIT) : [];
  } catch (e) {
    return [];
  }
}

function showHistory() {
  const picker = document.getElementById('rpc-history');
  const head = document.createElement('option');
  head.value = '';
  head.textContent = 'History (' + rpcHistory.length + ')';
  const options = rpcHistory.map((text, i) => {
    const option = document.createElement('option');
    const line = text.replace(/\s+/g, ' ');
    option.value = String(i);
    option.textContent = line.length > 80 ? line.slice(0, 80) + '...' : line;
    option.title = text;
    return option;
  });
  picker.replaceChildren(head, ...options);
}

// Newest first; sending a request again moves it to the top.
function remember(text) {
  historyAt = -1;
  if (text.length > HISTORY_MAX_CHARS) return;
  rpcHistory = [text, ...rpcHistory.filter((t) => t !== text)].slice(0, HISTORY_LIMIT);
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(rpcHistory));
  } catch (e) {
    // Storage is off or full: the history lasts as long as the page.
  }
  showHistory();
}

// Keeps the user's own text before something else is written over it.
function keepDraft() {
  if (historyAt === -1) historyDraft = consoleInput().value;
}

function recall(at) {
  if (at < -1 || at >= rpcHistory.length) return;
  keepDraft();
  historyAt = at;
  writeRequest(at === -1 ? historyDraft : rpcHistory[at]);
}

// Alt+Up and Alt+Down: older and newer; from a template, Down goes back to the user's own text.
function recallStep(older) {
  const from = historyAt === TEMPLATE_SHOWN ? -1 : historyAt;
  recall(historyAt === TEMPLATE_SHOWN && !older ? -1 : from + (older ? 1 : -1));
}

function parsedRequest(text) {
  try {
    return JSON.parse(text);
  } catch (e) {
    return undefined;
  }
}

function clipped(text, chars) {
  return text.length > chars ? text.slice(0, chars) + '...' : text;
}

// The question before a method that stops the backend or loses data: the method, what it acts
// on, and its other params as sent.
function confirmText(method, params) {
  const lines = ['Send ' + method + ' to the backend?'];
  const target = CONFIRM_METHODS.get(method);
  const named = isPlainObject(params) && typeof params.name === 'string' && params.name !== '';
  if (target === 'backend') lines.push('It stops the backend, for every client.');
  else if (target === 'named') lines.push('Database: ' + (named ? params.name : 'none named'));
  else lines.push('Database: ' + selectionText() + (selection.error === null ? " (the backend's selected database)" : ''));
  const rest = isPlainObject(params) ? Object.entries(params).filter(([key]) => key !== 'name') : [['params', params]];
  for (const [key, value] of rest) {
    if (value !== undefined) lines.push(key + ': ' + clipped(JSON.stringify(value), CONFIRM_PARAM_CHARS));
  }
  return lines.join('\n');
}

function errorCodes(reply) {
  const codes = (Array.isArray(reply) ? reply : [reply]).map((r) => r && r.error && r.error.code);
  return [...new Set(codes.filter((c) => ERROR_MEANINGS.has(c)))];
}

// The first non-empty line a person would read in the body: for HTML its text, not its markup.
function firstLine(body, type) {
  let text = body;
  if (/html/i.test(type || '')) {
    text = new DOMParser().parseFromString(body, 'text/html').body?.textContent || '';
  }
  const line = text.split(/\r\n|\r|\n/).map((l) => l.trim()).find((l) => l !== '') || '';
  return line.length > 200 ? line.slice(0, 200) + '...' : line;
}

function httpLine(res) {
  return ('HTTP ' + res.status + ' ' + (res.statusText || HTTP_REASONS.get(res.status) || '')).trim();
}

function showMeta(parts, codes = []) {
  const meta = document.getElementById('rpc-reply-meta');
  const nodes = [document.createTextNode(parts.join(' \u00b7 '))];
  for (const code of codes) {
    const explain = document.createElement('span');
    explain.className = 'rpc-explain';
    explain.textContent = code + ': ' + ERROR_MEANINGS.get(code);
    nodes.push(document.createTextNode(' \u00b7 '), explain);
  }
  meta.replaceChildren(...nodes);
}

// Marked busy rather than disabled, so that a Send pressed from the keyboard keeps the focus;
// sendRpc itself refuses a second request while one is out.
function setBusy(busy) {
  const button = document.getElementById('rpc-send');
  rpcBusy = busy;
  button.textContent = busy ? 'Sending...' : 'Send';
  button.setAttribute('aria-busy', String(busy));
  button.setAttribute('aria-disabled', String(busy));
}

// What a reply came to, in a few words for a screen reader; the reply box itself is not read out.
function replySummary(line, took, json) {
  const replies = Array.isArray(json) ? json : [json];
  const errors = replies.map((r) => r && r.error).filter((e) => e && typeof e === 'object').map((e) =>
    'error ' + e.code + ': ' + (ERROR_MEANINGS.get(e.code) || (typeof e.message === 'string' ? e.message : 'no message')));
  return [line + ', ' + took, ...errors].join('; ');
}

// The reply as text, or its rows as a table; the one shown is scrolled into view.
function showReplyView(scroll) {
  const out = document.getElementById('query-results');
  const box = document.getElementById('rpc-reply-table');
  const toggle = document.getElementById('rpc-table');
  const asTable = replyRows !== null && replyAsTable;
  toggle.hidden = replyRows === null;
  toggle.setAttribute('aria-pressed', String(asTable));
  out.hidden = asTable;
  box.hidden = !asTable;
  if (asTable) box.replaceChildren(renderTable(replyRows, 'Reply as a table'));
  else box.replaceChildren();
  if (scroll) (asTable ? box : out).scrollIntoView({ block: 'nearest' });
}

// Shows in the reply box why this request got no reply, so that the last reply is not taken
// for its own.
function notSent(text) {
  document.getElementById('query-results').textContent = text;
  replyRows = null;
  showMeta(['not sent']);
  announce(text);
  showReplyView(true);
}

async function sendRpc() {
  if (rpcBusy) return;
  const out = document.getElementById('query-results');
  const text = consoleRequest();
  const message = parsedRequest(text);
  if (Array.isArray(message)) return notSent(BATCH_REFUSAL);
  const method = isPlainObject(message) && typeof message.method === 'string' ? message.method : null;
  if (CONFIRM_METHODS.has(method)) {
    // The selection may have changed elsewhere since the last cycle: the question names it as it
    // is now.
    rpcBusy = true;
    if (CONFIRM_METHODS.get(method) === 'selected') await loadSelection();
    const confirmed = window.confirm(confirmText(method, message.params));
    rpcBusy = false;
    if (!confirmed) return notSent('Not sent: ' + method + ' was cancelled.');
  }
  setBusy(true);
  remember(text);
  const started = performance.now();
  const took = () => Math.round(performance.now() - started) + ' ms';
  try {
    const res = await fetch(serviceUrl('/rpc'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: text,
    });
    const reply = classifyReply(res, await res.text());
    replyRows = null;
    if (!('json' in reply)) {
      out.textContent = 'Error: ' + reply.message + (reply.line ? '\n' + reply.line : '');
      showMeta([httpLine(res), took()]);
      announce('Error: ' + reply.message);
      return;
    }
    out.textContent = JSON.stringify(reply.json, null, 2);
    if (isPlainObject(reply.json) && 'result' in reply.json) replyRows = firstObjectArray(reply.json.result);
    const time = took();
    showMeta([httpLine(res), time], errorCodes(reply.json));
    announce(replySummary(httpLine(res), time, reply.json));
  } catch (e) {
    out.textContent = 'Error: ' + e.message;
    replyRows = null;
    const time = took();
    showMeta(['No HTTP reply', time]);
    announce('No HTTP reply, ' + time + ': ' + e.message);
  } finally {
    setBusy(false);
    showReplyView(true);
    if (SELECTION_METHODS.has(method)) loadSelection();
  }
}

function resolveRef(value, doc) {
  for (let hops = 0; value && typeof value.$ref === 'string' && hops < 16; hops++) {
    if (!value.$ref.startsWith('#/')) return undefined;
    value = value.$ref.slice(2).split('/')
        .map((key) => decodeURIComponent(key).replace(/~1/g, '/').replace(/~0/g, '~'))
        .reduce((node, key) => (node && typeof node === 'object' ? node[key] : undefined), doc);
  }
  return value;
}

function placeholder(schema, doc) {
  const s = resolveRef(schema, doc) || {};
  let type = Array.isArray(s.type) ? s.type.find((t) => t !== 'null') ?? s.type[0] : s.type;
  if (type === undefined && s.properties) type = 'object';
  return PLACEHOLDERS.has(type) ? PLACEHOLDERS.get(type)() : null;
}

// The method's params, required ones first.
function paramsOf(method, doc) {
  const list = (Array.isArray(method.params) ? method.params : [])
      .map((p) => resolveRef(p, doc))
      .filter((p) => p && typeof p.name === 'string');
  return [...list.filter((p) => p.required), ...list.filter((p) => !p.required)];
}

// A placeholder that does something as sent: a first page of ten, the selected database.
function templateValue(param, doc) {
  const value = placeholder(param.schema, doc);
  if (param.name === 'limit' && typeof value === 'number') return TEMPLATE_LIMIT;
  if (param.name === 'name' && typeof value === 'string' && selection.error === null && selection.name) {
    return selection.name;
  }
  return value;
}

// A request with every param of the method, required ones first.
function requestFor(method, doc) {
  const ordered = paramsOf(method, doc);
  let params;
  if (method.paramStructure === 'by-position') {
    params = ordered.map((p) => templateValue(p, doc));
  } else {
    params = {};
    for (const p of ordered) params[p.name] = templateValue(p, doc);
  }
  return JSON.stringify({ jsonrpc: '2.0', method: method.name, params, id: 1 }, null, 2);
}

// The method's own summary, and which of its params are objects that the backend gives a shape.
function summaryFor(method, doc) {
  const own = String(method.summary || method.description || '');
  const shaped = paramsOf(method, doc).filter((p) => isPlainObject(placeholder(p.schema, doc))).map((p) => p.name);
  if (shaped.length === 0) return own;
  const note = shaped.join(', ') + ': ' + (shaped.length === 1 ? 'an object' : 'objects') +
      ' whose shape the backend defines';
  return own === '' ? note : own + ' \u00b7 ' + note;
}

function pickMethod(name) {
  const method = rpcMethods.get(name);
  const summary = document.getElementById('rpc-method-summary');
  if (!method) {
    summary.textContent = '';
    // "Choose a method..." again: back to what the user had typed.
    if (historyAt !== -1) recall(-1);
    return;
  }
  keepDraft();
  historyAt = TEMPLATE_SHOWN;
  writeRequest(requestFor(method, rpcDocument));
  summary.textContent = summaryFor(method, rpcDocument);
}

// Without the discovery document the picker stays hidden and the console works as before.
async function loadMethods() {
  try {
    const res = await fetch(serviceUrl('/openrpc.json'));
    if (!res.ok) return;
    const doc = await res.json();
    if (!doc || !Array.isArray(doc.methods)) return;
    const picker = document.getElementById('rpc-method-picker');
    for (const method of doc.methods) {
      if (!method || typeof method.name !== 'string' || rpcMethods.has(method.name)) continue;
      rpcMethods.set(method.name, method);
      const option = document.createElement('option');
      option.value = method.name;
      option.textContent = method.name;
      picker.append(option);
    }
    rpcDocument = doc;
    document.getElementById('rpc-picker').hidden = false;
  } catch (e) {
    // No picker.
  }
}

function shellQuote(text) {
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

function curlCommand(text) {
  return 'curl -sS -X POST ' + shellQuote(serviceUrl('/rpc')) +
      " -H 'content-type: application/json' --data-raw " + shellQuote(text);
}

// The clipboard API needs a secure context; elsewhere the older command still copies.
function copyByCommand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (e) {
    copied = false;
  }
  area.remove();
  return copied;
}

async function copyText(text, what, button) {
  if (!button.dataset.label) button.dataset.label = button.textContent;
  let copied;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch (e) {
    copied = copyByCommand(text);
  }
  button.textContent = copied ? 'Copied' : 'Copy failed';
  announce(copied ? 'Copied ' + what : 'Copy failed: ' + what + ' not copied');
  clearTimeout(button.copyTimer);
  button.copyTimer = setTimeout(() => (button.textContent = button.dataset.label), 1500);
}

consoleInput().addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    sendRpc();
  } else if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    recallStep(e.key === 'ArrowUp');
  }
});
consoleInput().addEventListener('input', () => {
  historyAt = -1;
  document.getElementById('rpc-history').value = '';
});
// An arrow key on the closed list changes it at once: the entry it lands on is recalled, and its
// first line (the list's head) is the user's own text again. A pick from the open list leaves the
// list ready for another.
document.getElementById('rpc-history').addEventListener('keydown', (e) => {
  historyByArrow = ['ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'].includes(e.key) && !e.altKey;
});
document.getElementById('rpc-history').addEventListener('change', (e) => {
  recall(e.target.value === '' ? -1 : Number(e.target.value));
  if (!historyByArrow) e.target.value = '';
  historyByArrow = false;
});
document.getElementById('rpc-method-picker').addEventListener('change', (e) => pickMethod(e.target.value));
document.getElementById('rpc-copy-reply').addEventListener('click', (e) =>
  copyText(document.getElementById('query-results').textContent, 'reply', e.currentTarget));
document.getElementById('rpc-table').addEventListener('click', () => {
  replyAsTable = !replyAsTable;
  showReplyView(false);
});
document.getElementById('rpc-copy-curl').addEventListener('click', (e) =>
  copyText(curlCommand(consoleRequest()), 'curl command', e.currentTarget));
showHistory();
loadMethods();
