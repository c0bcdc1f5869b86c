let state = 'connected';
let pop = null;
let uiOk = null;
let uiDetail = '';
let backendOk = null;
let backendDetail = '';
let lastTime = '';

const STATE_LOOK = {
  'connected': { label: 'Connected', colour: '#3fb950' },
  'backend-down': { label: 'Backend Down', colour: '#f0a500' },
  'disconnected': { label: 'Disconnected', colour: '#f85149' },
};

function ic(ok) {
  return ok ? '\u2705' : '\u274C';
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// [label, detail] of each probe: none before the first cycle has an answer, and the backend
// as not checked while the service's own probe fails (its last result says nothing now).
function statusRows() {
  if (uiOk === null) return [];
  const backend = backendOk === null ? ['\u26AA Backend', 'not checked'] : [ic(backendOk) + ' Backend', backendDetail];
  return [[ic(uiOk) + ' UI Server', uiDetail], backend];
}

function html() {
  const look = STATE_LOOK[state];
  const rows = statusRows().map(([label, detail]) =>
    '<tr><td>' + label + '</td><td style="font-size:0.75rem">' + escapeHtml(detail) + '</td></tr>').join('');
  return '<div style="min-width:200px">' +
      '<div style="font-weight:600;margin-bottom:8px;color:' + look.colour + '">' + look.label + '</div>' +
      '<table style="width:100%;font-size:0.82rem">' + rows + '</table>' +
      '<div style="margin-top:8px;font-size:0.7rem;color:var(--bs-secondary-color,#888)">Last: ' +
        escapeHtml(lastTime) + '</div>' +
      '<div style="margin-top:6px"><button type="button" onclick="window._csPollNow()" style="font-size:0.72rem;' +
        'padding:2px 8px;background:transparent;border:1px solid var(--bs-border-color,#444);border-radius:4px;' +
        'color:inherit;cursor:pointer">\u21BA Recheck</button></div>' +
      '</div>';
}

function paintDot() {
  const dot = document.getElementById('status-dot');
  const label = 'Connection: ' + STATE_LOOK[state].label;
  dot.className = state === 'connected' ? '' : state;
  dot.setAttribute('aria-label', label);
  // Without the popover (no Bootstrap) hovering the dot is the only way to read the rows.
  const rows = pop ? [] : statusRows().map(([name, detail]) => (detail ? name + ': ' + detail : name));
  dot.title = [label, ...rows].join('\n');
}

function initPop(r) {
  if (!window.bootstrap || !window.bootstrap.Popover) {
    if (r < 20) setTimeout(() => initPop(r + 1), 250);
    return;
  }
  const dot = document.getElementById('status-dot');
  // Bootstrap's sanitiser is off because html() escapes every text it writes.
  pop = new bootstrap.Popover(dot, {
    trigger: 'click',
    placement: 'bottom',
    html: true,
    title: 'Connection Status',
    content: () => html(),
    sanitize: false,
  });
  document.addEventListener('click', (e) => {
    if (pop && !dot.contains(e.target)) pop.hide();
  });
  document.addEventListener('keydown', (e) => {
    const shown = document.querySelector('.popover.show');
    if (e.key !== 'Escape' || !shown) return;
    const focusInside = shown.contains(document.activeElement);
    pop.hide();
    if (focusInside) dot.focus();
  });
  // Bootstrap moves the title attribute away when it takes the element over.
  paintDot();
}

async function poll() {
  lastTime = clock24(new Date());
  try {
    const res = await fetch(serviceUrl('/health'));
    if (!res.ok) throw new Error('HTTP ' + res.status);
    let body;
    try {
      body = await res.json();
    } catch (e) {
      body = {};
    }
    if (!body || typeof body !== 'object') body = {};
    uiOk = true;
    uiDetail = (body.service || 'zarn_indexer_ui') + (body.version ? ' v' + body.version : '');
  } catch (e) {
    uiOk = false;
    uiDetail = e.message;
    backendOk = null;
    backendDetail = '';
    state = 'disconnected';
    paintDot();
    return;
  }
  try {
    const res = await fetch(serviceUrl('/rpc'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"jsonrpc":"2.0","id":1,"method":"rpc.health","params":{}}',
    });
    const reply = await replyJson(res);
    if (reply?.error) throw new Error(reply.error.message);
    backendOk = true;
    backendDetail = 'responding';
    state = 'connected';
  } catch (e) {
    backendOk = false;
    backendDetail = e.message;
    state = 'backend-down';
  }
  paintDot();
}

document.getElementById('status-dot').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    e.currentTarget.click();
  }
});

window._csPollNow = poll;
initPop(0);
poll();
setInterval(poll, 5000);
