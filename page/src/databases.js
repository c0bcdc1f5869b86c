// The backend's selected database and its detail. The selection is the backend's own state,
// shared by every client: a colleague's db.select from a shell moves it under this page's feet,
// so the page shows it on every refresh and says so when it is not what this page selected.

// The demo backend's answer to db.info when nothing is selected.
const NOTHING_SELECTED = -32003;

const dbState = {
  selected: undefined,  // the backend's selection: a name, null for none, undefined until known
  expected: undefined,  // what this page last selected (null: none); until then, what it first saw
  info: null,           // db.info's result for `selected`
  failure: '',          // why db.info gave no selection, other than that none is selected
  stale: false,         // the last db.info had no reply
  schema: { of: null, value: undefined, error: '' },
  searchable: { value: undefined, error: '' },
  busy: false,
  outcomeOf: undefined,  // the selection the action line was written under
  said: undefined,       // the last selection known (a name or null), to announce its moves
};

// Set once the user edits the new database's schema: from then on the page leaves it alone.
let newSchemaEdited = false;

// The backend's selected database as last seen: its name, null when none, undefined when unknown.
function selectedDatabase() {
  return dbState.selected;
}

function nothingSelected(error) {
  return error?.code === NOTHING_SELECTED || /no database selected/i.test(String(error?.message ?? ''));
}

const dbEl = (id) => document.getElementById(id);

// The dashboard as the timer and every action renew it: the cards and table, then the selection;
// beside them the chart's own reading of /metrics, which fails (or lags) on its own.
async function refreshDashboard(options) {
  const chart = refreshMetrics();
  await refresh();
  await refreshSelection(options);
  await chart;
}

// One db.info, on its own: its failure touches nothing but the selection. With `schema` the
// schema is fetched again even when the selection has not moved; with `only` nothing but db.info
// is asked (a caller about to act on the selection), and the next refresh catches the detail up.
async function refreshSelection({ schema = false, only = false } = {}) {
  let reply;
  try {
    reply = await rpc('db.info');
  } catch (e) {
    dbState.stale = true;
    setSelection(null, e.message);
    showSelection();
    return;
  }
  dbState.stale = false;
  const before = dbState.selected;
  const result = reply?.result;
  if (result && typeof result === 'object') {
    dbState.selected = typeof result.name === 'string' ? result.name : String(result.name ?? '');
    dbState.info = result;
    dbState.failure = '';
  } else {
    dbState.info = null;
    dbState.selected = nothingSelected(reply?.error) ? null : undefined;
    dbState.failure = dbState.selected === null ? '' : 'db.info: ' + (reply?.error ? replyErrorText(reply.error) : 'no result');
  }
  if (dbState.expected === undefined && dbState.selected !== undefined) dbState.expected = dbState.selected;
  sayMovedSelection();
  if (typeof dbState.selected === 'string') setSelection(dbState.selected, null);
  else setSelection(null, reply?.error ? errorText(reply.error) : 'no result');
  if (dbState.selected && !only) {
    await loadSchema(schema || dbState.schema.of !== dbState.selected || dbState.schema.error !== '');
    await countSearchable();
  } else if (dbState.selected !== before) {
    // Figures of the database selected before must not stand for this one's.
    dbState.searchable = { value: undefined, error: '' };
  }
  showSelection();
}

async function loadSchema(again) {
  if (!again) return;
  const of = dbState.selected;
  try {
    const reply = await rpc('schema.get');
    const result = reply?.result;
    if (result && typeof result === 'object') {
      // {name, schema} from the demo; a backend that answers with the schema itself works too.
      const value = 'schema' in result ? result.schema : result;
      dbState.schema = { of: typeof result.name === 'string' ? result.name : of, value, error: '' };
    } else {
      dbState.schema = { of, value: undefined, error: 'schema.get: ' + (reply?.error ? replyErrorText(reply.error) : 'no result') };
    }
  } catch (e) {
    dbState.schema = { of, value: undefined, error: 'schema.get: ' + e.message };
  }
}

// What a search sees, which lags the committed count until index.reload.
async function countSearchable() {
  try {
    const reply = await rpc('search.count', { query: {} });
    const count = typeof reply?.result === 'number' ? reply.result : reply?.result?.count;
    dbState.searchable = reply?.error
      ? { value: undefined, error: replyErrorText(reply.error) }
      : { value: count, error: count === undefined ? 'no count' : '' };
  } catch (e) {
    dbState.searchable = { value: undefined, error: e.message };
  }
}

// The first selection seen is not news; each later move is, whoever made it. A db.info that could
// not tell (undefined) neither counts as a move nor forgets the last one known.
function sayMovedSelection() {
  const now = dbState.selected;
  if (now === undefined || now === dbState.said) return;
  if (dbState.said !== undefined) announce(now === null ? 'No database selected' : 'Selected database: ' + now);
  dbState.said = now;
}

function showSelection() {
  showSelectedLine();
  markDatabaseRows();
  showDetail();
}

function showSelectedLine() {
  const line = dbEl('db-selected');
  const { selected, expected, failure } = dbState;
  let text = '';
  let kind = '';
  if (failure) {
    text = failure;
    kind = 'err';
  } else if (selected === null) {
    text = 'none selected';
    kind = 'none';
  } else if (selected !== undefined) {
    const elsewhere = selected !== expected;
    text = (elsewhere ? 'selected elsewhere: ' : 'selected: ') + selected;
    kind = elsewhere ? 'elsewhere' : '';
  }
  // Rewritten only when it changes; its moves are announced by sayMovedSelection.
  if (line.textContent !== text) line.textContent = text;
  line.className = ['db-selected', kind, dbState.stale ? 'stale' : ''].filter(Boolean).join(' ');
}

// Marks the selected database's row and makes every row a way to select its database. Called
// whenever either changes; the rows' four cells stay as the table built them. Keeps the focus
// on the row of `focusName` when the table was just rebuilt under it.
function markDatabaseRows(focusName) {
  for (const row of dbEl('db-table').querySelectorAll('tr[data-name]')) {
    const name = row.dataset.name;
    if (name === '') continue;
    const current = name === dbState.selected;
    row.tabIndex = 0;
    row.classList.toggle('db-current', current);
    if (current) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
    const label = current ? name + ', the selected database' : 'Select database ' + name;
    row.setAttribute('aria-label', label);
    row.title = current ? 'The selected database' : 'Select ' + name;
    if (focusName !== undefined && name === focusName) row.focus({ preventScroll: true });
  }
}

function showDetail() {
  const { selected, info } = dbState;
  // An action's outcome speaks of the selection it was made under: gone once that moves.
  if (!dbState.busy && selected !== dbState.outcomeOf) showOutcome(dbEl('db-action-result'), '');
  const shown = typeof selected === 'string' && info !== null;
  dbEl('db-detail-body').hidden = !shown;
  dbEl('db-detail-empty').hidden = shown;
  dbEl('db-detail-name').textContent = shown ? selected : '';
  if (!shown) {
    dbEl('db-detail-empty').textContent = dbState.failure ||
        (selected === null ? 'No database is selected. Select one in the Databases table: click its row, or Tab to it and press Enter.' : 'Loading...');
    dbEl('db-detail').classList.toggle('stale', false);
    prefillNewSchema();
    return;
  }
  dbEl('db-detail').classList.toggle('stale', dbState.stale);
  const pending = info.pending_operations;
  const { value: searchable, error: countError } = dbState.searchable;
  const lagging = typeof searchable === 'number' && typeof info.doc_count === 'number' && searchable !== info.doc_count;
  keyValueRows(dbEl('db-figures'), [
    ['Documents', fmt(info.doc_count), 'committed'],
    ['Searchable', countError ? 'search.count: ' + countError : fmt(searchable), lagging ? 'reload to search the committed ones' : ''],
    ['Pending operations', fmt(pending), pending > 0 ? 'commit to apply them' : ''],
    ['Size', fmtSize(info.size_bytes)],
    ['Status', info.status || 'open'],
  ]);
  showSchema();
  prefillNewSchema();
}

// A schema's fields as [name, settings]: a "fields" array of objects with a "name" (as the demo
// has it), or a "fields" object from name to settings; else null.
function schemaFields(schema) {
  const fields = schema?.fields;
  if (Array.isArray(fields) && fields.every((f) => f && typeof f === 'object' && !Array.isArray(f))) {
    return fields.map((f, i) => {
      const { name, ...settings } = f;
      return [name === undefined ? '#' + (i + 1) : compactJson(name), settings];
    });
  }
  if (fields && typeof fields === 'object' && !Array.isArray(fields)) {
    return Object.entries(fields).map(([name, settings]) =>
      [name, settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : { value: settings }]);
  }
  return null;
}

// The schema as a table: a row per field with its type and its other settings (nested ones as
// compact JSON); a schema of another shape as its members, one a row.
function showSchema() {
  const table = dbEl('db-schema');
  const { value, error, of } = dbState.schema;
  const head = table.createTHead();
  const body = table.tBodies[0] || table.createTBody();
  head.replaceChildren();
  const headRow = head.insertRow();
  const fields = schemaFields(value);
  let rows;
  if (of !== dbState.selected) {
    rows = [['Loading...']];
  } else if (error) {
    rows = [[error]];
  } else if (fields) {
    const withType = fields.some(([, s]) => 'type' in s);
    const others = fields.map(([, settings]) => {
      const { type, ...rest } = settings;
      return Object.entries(withType ? rest : settings).map(([k, v]) => k + ': ' + compactJson(v)).join('; ');
    });
    const withOthers = others.some((text) => text !== '');
    for (const title of ['Field', ...(withType ? ['Type'] : []), ...(withOthers ? ['Settings'] : [])]) {
      headRow.append(headerCell(title));
    }
    rows = fields.map(([name, settings], i) =>
      [name, ...(withType ? [compactJson(settings.type)] : []), ...(withOthers ? [others[i]] : [])]);
  } else if (value && typeof value === 'object' && !Array.isArray(value)) {
    headRow.append(headerCell('Member'), headerCell('Value'));
    rows = Object.entries(value).map(([k, v]) => [k, compactJson(v)]);
  } else {
    headRow.append(headerCell('Schema'));
    rows = value === undefined ? [] : [[compactJson(value)]];
  }
  const columns = Math.max(headRow.cells.length, 1);
  if (rows.length === 0) rows = [['No fields']];
  body.replaceChildren(...rows.map((cells) => {
    const row = document.createElement('tr');
    for (const text of cells) tableCell(row, text);
    if (cells.length === 1 && columns > 1) {
      row.cells[0].colSpan = columns;
      row.cells[0].className = error ? 'db-err' : 'db-muted';
    }
    return row;
  }));
}

function headerCell(text) {
  const th = document.createElement('th');
  th.scope = 'col';
  th.textContent = text;
  return th;
}

// The new database's schema box starts as the selected database's schema, an example of the
// shape this backend takes, until the user edits it.
function prefillNewSchema() {
  if (newSchemaEdited) return;
  const { of, value } = dbState.schema;
  const example = of === dbState.selected && value && typeof value === 'object' ? value : {};
  dbEl('db-new-schema').value = JSON.stringify(example, null, 2);
}

// How each button of the detail asks and reports. `named` calls say which database they act on;
// the others act on whatever the backend has selected when they arrive.
const DB_ACTIONS = {
  'index.commit': {
    named: false,
    ask: (n) => 'Commit the pending operations of database "' + n + '" (index.commit)?',
    done: (n, r) => 'Committed "' + n + '"' + (r?.doc_count !== undefined ? ': ' + fmt(r.doc_count) + ' documents.' : '.'),
  },
  'index.reload': {
    named: false,
    ask: (n) => 'Reload database "' + n + '" (index.reload), so that searches see what was committed?',
    done: (n, r) => 'Reloaded "' + n + '"' + (r?.doc_count !== undefined ? ': searches see ' + fmt(r.doc_count) + ' documents.' : '.'),
  },
  'db.close': {
    named: true,
    ask: (n) => 'Close database "' + n + '" (db.close)? The backend frees it and, for every client, no database is selected until one is.',
    done: (n) => 'Closed "' + n + '".',
  },
  'db.delete': {
    named: true,
    ask: (n) => 'Delete database "' + n + '" (db.delete) with all its documents? This cannot be undone.',
    done: (n) => 'Deleted "' + n + '".',
  },
};

// Runs `work` with the panel's buttons disabled, so that one click sends one call.
async function dbBusy(work) {
  if (dbState.busy) return;
  dbState.busy = true;
  const buttons = document.querySelectorAll('#db-detail button');
  for (const b of buttons) b.disabled = true;
  try {
    await work();
  } finally {
    dbState.busy = false;
    dbState.outcomeOf = dbState.selected;
    for (const b of buttons) b.disabled = false;
  }
}

// Sends one call and says how it went in `out`; true when it succeeded. `done` words the result.
async function dbCall(out, method, params, done) {
  let reply;
  try {
    reply = await rpc(method, params);
  } catch (e) {
    showOutcome(out, method + ': Error: ' + e.message, true);
    return false;
  }
  if (reply?.error) {
    showOutcome(out, method + ': ' + replyErrorText(reply.error), true);
    return false;
  }
  showOutcome(out, done(reply?.result));
  return true;
}

async function dbAction(method) {
  const out = dbEl('db-action-result');
  const name = dbState.selected;
  const action = DB_ACTIONS[method];
  if (!name || !action) return;
  if (!confirmCall(action.ask(name))) {
    showOutcome(out, method + ' not sent.');
    dbState.outcomeOf = dbState.selected;
    return;
  }
  await dbBusy(async () => {
    if (!action.named) {
      // The selection may have moved since the panel was drawn: act only on the database named.
      let now;
      try {
        now = (await rpc('db.info'))?.result?.name;
      } catch (e) {
        now = undefined;
      }
      if (now !== name) {
        showOutcome(out, method + ' not sent: the backend has ' + (now ? '"' + now + '"' : 'no database') + ' selected now, not "' + name + '".', true);
        await refreshDashboard();
        return;
      }
    }
    const ok = await dbCall(out, method, action.named ? { name } : {}, (r) => action.done(name, r));
    if (ok && action.named) dbState.expected = null;
    await refreshDashboard({ schema: true });
  });
}

async function selectDatabase(name) {
  const out = dbEl('db-action-result');
  if (name === dbState.selected && name === dbState.expected) {
    dbEl('db-detail').scrollIntoView({ block: 'nearest' });
    return;
  }
  const question = 'Select database "' + name + '" (db.select)?\n\nThe selection is the backend\'s, not this page\'s: ' +
      'it holds for every client of the backend, and their document and search calls go to "' + name + '" until someone selects another.';
  if (!confirmCall(question)) {
    showOutcome(out, 'db.select not sent.');
    dbState.outcomeOf = dbState.selected;
    return;
  }
  await dbBusy(async () => {
    if (await dbCall(out, 'db.select', { name }, () => 'Selected "' + name + '" for every client of the backend.')) {
      dbState.expected = name;
    }
    await refreshDashboard({ schema: true });
  });
}

async function createDatabase(event) {
  event.preventDefault();
  const out = dbEl('db-create-result');
  const nameBox = dbEl('db-new-name');
  const schemaBox = dbEl('db-new-schema');
  const name = nameBox.value.trim();
  if (name === '') {
    showOutcome(out, 'Not sent: enter a name for the new database.', true);
    nameBox.focus();
    return;
  }
  let schema;
  try {
    schema = JSON.parse(schemaBox.value);
  } catch (e) {
    showOutcome(out, 'Not sent: the schema is not valid JSON: ' + e.message, true);
    schemaBox.focus();
    return;
  }
  if (!schema || typeof schema !== 'object' || Array.isArray(schema)) {
    showOutcome(out, 'Not sent: the schema must be a JSON object, {...}.', true);
    schemaBox.focus();
    return;
  }
  await dbBusy(async () => {
    const ok = await dbCall(out, 'db.create', { name, schema },
        () => 'Created "' + name + '". Select it in the Databases table to work on it.');
    if (ok) nameBox.value = '';
    await refreshDashboard();
  });
}

function activateRow(event) {
  const row = event.target.closest('tr[data-name]');
  if (!row || row.dataset.name === '' || dbState.busy) return;
  if (event.type === 'keydown') {
    if (event.key !== 'Enter' || event.target !== row) return;
    event.preventDefault();
  }
  selectDatabase(row.dataset.name);
}

dbEl('db-table').addEventListener('click', activateRow);
dbEl('db-table').addEventListener('keydown', activateRow);
for (const method of Object.keys(DB_ACTIONS)) {
  dbEl('db-do-' + method.replace('.', '-')).addEventListener('click', () => dbAction(method));
}
dbEl('db-create-form').addEventListener('submit', createDatabase);
dbEl('db-new-schema').addEventListener('input', () => (newSchemaEdited = true));
