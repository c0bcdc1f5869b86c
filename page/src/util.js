const BASE_PATH = window.BASE_PATH || '';
const DEFAULT_REQUEST = '{"jsonrpc":"2.0","method":"rpc.discover","params":{},"id":1}';
const REFUSAL = 'cross-origin request refused';
const REFUSAL_POINTER = ' \u2014 see README, section Cross-site requests';

// The address of one of the service's paths, written out in full: a page opened as
// http://user:pass@host/ cannot fetch a relative one (the browser refuses a request whose URL,
// resolved against the page's, carries credentials).
function serviceUrl(path) {
  return location.origin + BASE_PATH + path;
}

const warned = new Set();

// What a reply of the service holds: { json } when its body is JSON, else { message, line }
// saying what came instead. The service's own refusal of a cross-site request (a proxy that
// loses the page's host makes the page look foreign) says so, with where to read about it;
// anything else says its HTTP status, with the first line of its text as `line`.
function classifyReply(res, body) {
  try {
    return { json: JSON.parse(body) };
  } catch (e) {
    // Not JSON: what is it?
  }
  const type = res.headers.get('content-type') || '';
  if (res.status === 403 && /^text\/plain/i.test(type) && body.startsWith(REFUSAL)) {
    const message = 'HTTP 403: ' + firstLine(body, type) + REFUSAL_POINTER;
    if (!warned.has(message)) {
      warned.add(message);
      console.warn(message);
    }
    return { message, refused: true, line: '' };
  }
  return { message: httpLine(res) + ': the reply is not JSON', refused: false, line: firstLine(body, type) };
}

// The reply's JSON body; an error with classifyReply's message when it has none.
async function replyJson(res) {
  const reply = classifyReply(res, await res.text());
  if ('json' in reply) return reply.json;
  const error = new Error(reply.message);
  error.refused = reply.refused;
  throw error;
}

async function rpc(method, params = {}) {
  const res = await fetch(serviceUrl('/rpc'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', method, params, id: Date.now() }),
  });
  return replyJson(res);
}

// A time of day as the page shows every one: 24-hour HH:MM:SS, whatever the locale.
function clock24(date) {
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

function fmt(n) {
  return n === null || n === undefined ? '-' : n.toLocaleString();
}

function fmtSize(b) {
  if (b === null || b === undefined) return '-';
  if (b < 1024) return b + ' B';
  if (b < 1048576) return (b / 1024).toFixed(1) + ' KB';
  return (b / 1048576).toFixed(1) + ' MB';
}

function fmtUptime(s) {
  if (s === null || s === undefined) return '-';
  if (s < 60) return s + 's';
  if (s < 3600) return Math.floor(s / 60) + 'm ' + (s % 60) + 's';
  return Math.floor(s / 3600) + 'h ' + Math.floor((s % 3600) / 60) + 'm';
}
