// Rows are built from text nodes only, so names and statuses from the backend never become markup.
function tableCell(row, text) {
  const td = row.insertCell();
  td.textContent = text;
  return td;
}

// One muted row across the table, in place of the databases.
function tableMessage(text) {
  const row = document.createElement('tr');
  const td = tableCell(row, text);
  td.colSpan = 4;
  td.style.color = 'var(--color-text-muted,#adb5bd)';
  return row;
}

function showDatabases(databases) {
  const body = document.getElementById('db-table');
  // The rows are rebuilt on every refresh: a row that has the focus gets it back.
  const focused = body.contains(document.activeElement) ? document.activeElement.dataset.name : undefined;
  const rows = document.createDocumentFragment();
  if (databases.length === 0) rows.append(tableMessage('No databases'));
  for (const entry of databases) {
    const db = entry || {};
    const row = document.createElement('tr');
    row.dataset.name = String(db.name ?? '');
    tableCell(row, db.name ?? '');
    tableCell(row, fmt(db.doc_count));
    tableCell(row, fmtSize(db.size_bytes));
    const badge = document.createElement('span');
    badge.className = 'badge';
    badge.textContent = db.status || 'open';
    row.insertCell().append(badge);
    rows.append(row);
  }
  body.replaceChildren(rows);
  markDatabaseRows(focused);
}

function errorText(error) {
  return typeof error?.message === 'string' && error.message !== '' ? error.message : 'Backend error';
}

// When the cards and the table were last renewed; null until their first good answer.
const lastGood = { cards: null, table: null };

// A refresh that could not renew an area leaves its last good figures, framed as stale, with a
// stamp that says so in words: the frame alone would be lost on a screen reader.
function markArea(area, fresh, element) {
  if (fresh) lastGood[area] = clock24(new Date());
  const stale = !fresh && lastGood[area] !== null;
  element.classList.toggle('stale', stale);
  const stamp = stale ? 'refresh failed; figures from ' : 'updated ';
  document.getElementById(area + '-updated').textContent = lastGood[area] ? stamp + lastGood[area] : '';
}

async function refresh() {
  const statusText = document.getElementById('status');
  let cardsFresh = false;
  let tableFresh = false;
  try {
    const ping = await rpc('server.ping');
    if (ping?.result) {
      statusText.textContent = ping.result.status + ' v' + ping.result.version;
      statusText.className = 'status ok';
    } else if (ping?.error) {
      statusText.textContent = errorText(ping.error);
      statusText.className = 'status err';
    }
    const stats = await rpc('server.stats');
    if (stats?.result) {
      document.getElementById('db-count').textContent = fmt(stats.result.databases);
      document.getElementById('total-docs').textContent = fmt(stats.result.total_docs);
      document.getElementById('uptime').textContent = fmtUptime(stats.result.uptime_secs);
      cardsFresh = true;
    }
    const list = await rpc('db.list');
    if (Array.isArray(list?.result?.databases)) {
      showDatabases(list.result.databases);
      tableFresh = true;
    } else if (list?.error && lastGood.table === null) {
      document.getElementById('db-table').replaceChildren(tableMessage(errorText(list.error)));
    }
  } catch (e) {
    // A refusal is the service's own answer: it says why, where "disconnected" would mislead.
    statusText.textContent = e.refused ? e.message : 'disconnected';
    statusText.className = 'status err';
    if (e.refused && lastGood.table === null) {
      document.getElementById('db-table').replaceChildren(tableMessage(e.message));
    }
  }
  markArea('cards', cardsFresh, document.getElementById('cards'));
  markArea('table', tableFresh, document.getElementById('db-table-wrap'));
}
