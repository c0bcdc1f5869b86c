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
// Methods that stop the backend or lose data: the console asks first.
const CONFIRM_METHODS = new Set(['server.exit', 'db.delete', 'doc.delete', 'db.close']);
const HISTORY_KEY = 'zarn.console.history';
const HISTORY_LIMIT = 50;
// Larger requests are sent but not kept: a few would fill the browser's storage.
const HISTORY_MAX_CHARS = 65536;
const PLACEHOLDERS = new Map([
  ['string', () => ''], ['integer', () => 0], ['number', () => 0], ['boolean', () => false],
  ['array', () => []], ['object', () => ({})], ['null', () => null],
]);

let rpcBusy = false;
let rpcMethods = new Map();
let rpcDocument = null;
let rpcHistory = loadHistory();
// -1 while the text is the user's own; otherwise the history entry shown.
let historyAt = -1;
let historyDraft = '';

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

function recall(at) {
  if (at < -1 || at >= rpcHistory.length) return;
  if (historyAt === -1) historyDraft = consoleInput().value;
  historyAt = at;
  writeRequest(at === -1 ? historyDraft : rpcHistory[at]);
}

function requestMethods(text) {
  try {
    const message = JSON.parse(text);
    return (Array.isArray(message) ? message : [message]).map((m) => m && m.method).filter((m) => typeof m === 'string');
  } catch (e) {
    return [];
  }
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

function setBusy(busy) {
  const button = document.getElementById('rpc-send');
  rpcBusy = busy;
  button.disabled = busy;
  button.textContent = busy ? 'Sending...' : 'Send';
  button.setAttribute('aria-busy', String(busy));
}

async function sendRpc() {
  if (rpcBusy) return;
  const out = document.getElementById('query-results');
  const text = consoleRequest();
  const risky = [...new Set(requestMethods(text).filter((m) => CONFIRM_METHODS.has(m)))];
  if (risky.length > 0 && !window.confirm('Send ' + risky.join(', ') + ' to the backend?')) return;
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
    if (!('json' in reply)) {
      out.textContent = 'Error: ' + reply.message + (reply.line ? '\n' + reply.line : '');
      showMeta([httpLine(res), took()]);
      return;
    }
    out.textContent = JSON.stringify(reply.json, null, 2);
    showMeta([httpLine(res), took()], errorCodes(reply.json));
  } catch (e) {
    out.textContent = 'Error: ' + e.message;
    showMeta(['No HTTP reply', took()]);
  } finally {
    setBusy(false);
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

// A request with every param of the method, required ones first.
function requestFor(method, doc) {
  const list = (Array.isArray(method.params) ? method.params : [])
      .map((p) => resolveRef(p, doc))
      .filter((p) => p && typeof p.name === 'string');
  const ordered = [...list.filter((p) => p.required), ...list.filter((p) => !p.required)];
  let params;
  if (method.paramStructure === 'by-position') {
    params = ordered.map((p) => placeholder(p.schema, doc));
  } else {
    params = {};
    for (const p of ordered) params[p.name] = placeholder(p.schema, doc);
  }
  return JSON.stringify({ jsonrpc: '2.0', method: method.name, params, id: 1 }, null, 2);
}

function pickMethod(name) {
  const method = rpcMethods.get(name);
  const summary = document.getElementById('rpc-method-summary');
  if (!method) {
    summary.textContent = '';
    return;
  }
  historyAt = -1;
  writeRequest(requestFor(method, rpcDocument));
  summary.textContent = String(method.summary || method.description || '');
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

async function copyText(text, button) {
  if (!button.dataset.label) button.dataset.label = button.textContent;
  let copied;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch (e) {
    copied = copyByCommand(text);
  }
  button.textContent = copied ? 'Copied' : 'Copy failed';
  clearTimeout(button.copyTimer);
  button.copyTimer = setTimeout(() => (button.textContent = button.dataset.label), 1500);
}

consoleInput().addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    sendRpc();
  } else if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    recall(historyAt + (e.key === 'ArrowUp' ? 1 : -1));
  }
});
consoleInput().addEventListener('input', () => (historyAt = -1));
document.getElementById('rpc-history').addEventListener('change', (e) => {
  if (e.target.value !== '') recall(Number(e.target.value));
  e.target.value = '';
});
document.getElementById('rpc-method-picker').addEventListener('change', (e) => pickMethod(e.target.value));
document.getElementById('rpc-copy-reply').addEventListener('click', (e) =>
  copyText(document.getElementById('query-results').textContent, e.currentTarget));
document.getElementById('rpc-copy-curl').addEventListener('click', (e) =>
  copyText(curlCommand(consoleRequest()), e.currentTarget));
showHistory();
loadMethods();
