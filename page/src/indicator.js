let state = 'connected';
let pop = null;
let uiOk = null;
let uiDetail = '';
let backendOk = null;
let backendDetail = '';
let lastTime = '';
// The state last announced: the first cycle that finds things as the dot already shows them says
// nothing.
let saidState = 'connected';
// Set when Recheck is pressed, before its poll starts: that poll's outcome is announced in full.
let recheckAsked = false;
// The popover's stand-in while Bootstrap is missing: the same title and rows in a box of our own.
let panel = null;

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

// What a poll came to, for the live region: a change of state, or a Recheck's result in full
// (with its time, so that two rechecks with the same outcome are both heard).
function sayState(recheck) {
  const rows = statusRows().map(([name, detail]) => name.replace(/^\S+ /, '') + (detail ? ': ' + detail : ''));
  if (recheck) {
    saidState = state;
    announce('Rechecked at ' + lastTime + ': ' + [STATE_LOOK[state].label, ...rows].join('. '));
    return;
  }
  if (state === saidState) return;
  saidState = state;
  if (state === 'disconnected') announce('Service down: ' + uiDetail);
  else if (state === 'backend-down') announce('Backend down: ' + backendDetail);
  else announce('Connected again: service and backend responding');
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

function statusDot() {
  return document.getElementById('status-dot');
}

// The shown popover or its stand-in; none while closed (a popover fading out no longer counts).
function openBox() {
  return panel || document.querySelector('.popover.show');
}

function setExpanded(open) {
  statusDot().setAttribute('aria-expanded', String(open));
}

function closeBox() {
  if (pop) pop.hide();
  panel?.remove();
  panel = null;
  setExpanded(false);
}

function togglePanel() {
  if (panel) return closeBox();
  panel = document.createElement('div');
  panel.className = 'status-panel';
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-label', 'Connection Status');
  panel.innerHTML = '<div class="popover-header">Connection Status</div><div class="popover-body">' + html() + '</div>';
  const dot = statusDot();
  const at = dot.getBoundingClientRect();
  panel.style.left = Math.max(8, at.left + window.scrollX - 100) + 'px';
  panel.style.top = at.bottom + window.scrollY + 8 + 'px';
  // Right after the dot, so that Tab goes from the dot into it.
  dot.after(panel);
  setExpanded(true);
}

function initPop(r) {
  if (!window.bootstrap || !window.bootstrap.Popover) {
    if (r < 20) setTimeout(() => initPop(r + 1), 250);
    return;
  }
  const dot = statusDot();
  // Bootstrap arrived late: its popover takes over from the stand-in.
  if (panel) closeBox();
  // Bootstrap's sanitiser is off because html() escapes every text it writes.
  pop = new bootstrap.Popover(dot, {
    trigger: 'click',
    placement: 'bottom',
    html: true,
    title: 'Connection Status',
    content: () => html(),
    sanitize: false,
  });
  // Bootstrap puts the popover at the end of the body; right after the dot, Tab reaches it next.
  dot.addEventListener('inserted.bs.popover', () => pop.tip && dot.after(pop.tip));
  dot.addEventListener('show.bs.popover', () => setExpanded(true));
  dot.addEventListener('hide.bs.popover', () => setExpanded(false));
  // Bootstrap moves the title attribute away when it takes the element over.
  paintDot();
}

async function poll() {
  const recheck = recheckAsked;
  recheckAsked = false;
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
    sayState(recheck);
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
  sayState(recheck);
}

statusDot().addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    e.currentTarget.click();
  }
});
statusDot().addEventListener('click', () => {
  if (!pop) togglePanel();
});
// Runs before the button's own handler starts the poll, so that the poll knows it is a Recheck.
document.addEventListener('click', (e) => {
  if (openBox()?.contains(e.target) && e.target.closest('button')) recheckAsked = true;
}, true);
// Any click off the dot closes the box, Recheck's too; the focus, if it was inside, goes back to
// the dot rather than to the page's start.
document.addEventListener('click', (e) => {
  const box = openBox();
  if (!box || statusDot().contains(e.target)) return;
  const inside = box.contains(e.target) || box.contains(document.activeElement);
  closeBox();
  if (inside) statusDot().focus();
});
document.addEventListener('keydown', (e) => {
  const box = openBox();
  if (e.key !== 'Escape' || !box) return;
  const focusInside = box.contains(document.activeElement);
  closeBox();
  if (focusInside) statusDot().focus();
});

window._csPollNow = poll;
initPop(0);
poll();
setInterval(poll, 5000);
