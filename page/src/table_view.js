// Tables of whatever rows a backend returns, found and laid out by their shape, never by member
// names: the search preview and the console show any backend's results through these.
const TABLE_CELL_CHARS = 120;
// A console reply can hold thousands of rows; more than this would only slow the page.
const TABLE_MAX_ROWS = 500;
// Deeper than this a reply is not a result a person reads as rows.
const TABLE_SEARCH_DEPTH = 32;

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The first non-empty array whose elements are all objects, depth first in member order; null
// when there is none.
function firstObjectArray(value, depth = 0) {
  if (value === null || typeof value !== 'object' || depth > TABLE_SEARCH_DEPTH) return null;
  if (Array.isArray(value) && value.length > 0 && value.every(isPlainObject)) return value;
  for (const member of Array.isArray(value) ? value : Object.values(value)) {
    const found = firstObjectArray(member, depth + 1);
    if (found) return found;
  }
  return null;
}

// The member whose value is, in every row that has it, an object: the document of a hit such as
// {"id", "score", "doc": {...}}. With several, the one with the most fields; null with none.
function documentKey(rows) {
  const fields = new Map();
  const mixed = new Set();
  for (const row of rows) {
    for (const [key, value] of Object.entries(row)) {
      if (!isPlainObject(value)) {
        mixed.add(key);
        continue;
      }
      if (!fields.has(key)) fields.set(key, new Set());
      for (const inner of Object.keys(value)) fields.get(key).add(inner);
    }
  }
  let best = null;
  for (const [key, inner] of fields) {
    if (mixed.has(key) || inner.size === 0) continue;
    if (best === null || inner.size > fields.get(best).size) best = key;
  }
  return best;
}

// The columns in first-seen order: the row's own members, then its document's. A document field
// named like an own member is told apart by the document's name in front of it.
function tableColumns(rows) {
  const nested = documentKey(rows);
  const own = new Map();
  const inner = new Map();
  for (const row of rows) {
    for (const key of Object.keys(row)) {
      if (key !== nested && !own.has(key)) own.set(key, (r) => r[key]);
    }
  }
  if (nested !== null) {
    for (const row of rows) {
      const doc = isPlainObject(row[nested]) ? row[nested] : {};
      for (const key of Object.keys(doc)) {
        const label = own.has(key) ? nested + '.' + key : key;
        if (!inner.has(label)) inner.set(label, (r) => (isPlainObject(r[nested]) ? r[nested][key] : undefined));
      }
    }
  }
  return [...own, ...inner].map(([label, read]) => ({ label, read }));
}

// A box that scrolls on its own, holding one row per object. Every text is a text node.
function renderTable(rows, label) {
  const columns = tableColumns(rows);
  const table = document.createElement('table');
  table.className = 'data-table';
  const head = table.createTHead().insertRow();
  for (const column of columns) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = column.label;
    head.append(th);
  }
  const body = table.createTBody();
  for (const row of rows.slice(0, TABLE_MAX_ROWS)) {
    const tr = body.insertRow();
    for (const column of columns) {
      const text = compactJson(column.read(row));
      const td = tr.insertCell();
      if (text.length > TABLE_CELL_CHARS) {
        td.textContent = text.slice(0, TABLE_CELL_CHARS) + '\u2026';
        td.title = text;
      } else {
        td.textContent = text;
      }
    }
  }
  const box = document.createElement('div');
  box.className = 'table-view';
  // Focusable, so that the keyboard can scroll a table wider or taller than its box.
  box.tabIndex = 0;
  box.setAttribute('role', 'region');
  box.setAttribute('aria-label', label);
  box.append(table);
  if (rows.length > TABLE_MAX_ROWS) {
    const note = document.createElement('div');
    note.className = 'rpc-note table-view-note';
    note.textContent = 'The first ' + TABLE_MAX_ROWS + ' of ' + rows.length.toLocaleString() + ' rows';
    box.append(note);
  }
  return box;
}
