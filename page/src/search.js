// The search preview: search.query on the backend's selected database, its hits as a table, page
// by page. The query is the backend's own JSON object, passed on as typed; the hits are found by
// shape (the first array of objects in the result), so another backend's result still shows.
const SEARCH_QUERY_KEY = 'zarn.search.query';
// An empty query object: what it matches is the backend's to say (the demo matches everything).
const SEARCH_DEFAULT_QUERY = '{}';
const SEARCH_DEFAULT_LIMIT = 10;
const SEARCH_MAX_LIMIT = 1000;

// What the panel shows: the last search's page, or null before the first.
const search = { busy: false, offset: 0, database: null, shown: null, json: false };

function searchElement(name) {
  return document.getElementById('search-' + name);
}

function loadSearchQuery() {
  try {
    return localStorage.getItem(SEARCH_QUERY_KEY) || SEARCH_DEFAULT_QUERY;
  } catch (e) {
    return SEARCH_DEFAULT_QUERY;
  }
}

function keepSearchQuery(text) {
  try {
    localStorage.setItem(SEARCH_QUERY_KEY, text);
  } catch (e) {
    // Storage is off or full: the query lasts as long as the page.
  }
}

// The query and limit as typed, or the reason they cannot be sent.
function searchInput() {
  let query;
  try {
    query = JSON.parse(searchElement('query').value);
  } catch (e) {
    return { error: 'The query is not JSON: ' + e.message };
  }
  if (!isPlainObject(query)) return { error: 'The query must be a JSON object, such as {}' };
  const limit = Number(searchElement('limit').value);
  if (!Number.isInteger(limit) || limit < 1 || limit > SEARCH_MAX_LIMIT) {
    return { error: 'The limit must be a whole number from 1 to ' + SEARCH_MAX_LIMIT };
  }
  return { query, limit };
}

// A whole number of hits in total: a number, or an object holding one as "value".
function totalOf(value) {
  if (Number.isInteger(value) && value >= 0) return value;
  if (isPlainObject(value) && Number.isInteger(value.value) && value.value >= 0) return value.value;
  return null;
}

// search.count's answer: a bare number, "count", or its one whole-number member.
function countOf(result) {
  if (totalOf(result) !== null) return totalOf(result);
  if (!isPlainObject(result)) return null;
  if (totalOf(result.count) !== null) return totalOf(result.count);
  const numbers = Object.values(result).filter((v) => totalOf(v) !== null);
  return numbers.length === 1 ? numbers[0] : null;
}

function showSearchTarget() {
  const target = searchElement('target');
  const none = selection.known && selection.error !== null;
  target.textContent = 'Database: ' + selectionText();
  target.classList.toggle('err', none);
  searchElement('off').hidden = !none;
  showSearchButtons();
}

function showSearchButtons() {
  const off = search.busy || !selection.known || selection.error !== null;
  const page = search.shown;
  searchElement('run').disabled = off;
  searchElement('run').textContent = search.busy ? 'Searching...' : 'Search';
  searchElement('run').setAttribute('aria-busy', String(search.busy));
  searchElement('prev').disabled = off || page === null || page.offset === 0;
  searchElement('next').disabled = off || page === null || !page.more;
  searchElement('json').disabled = page === null || page.result === undefined;
}

// The backend's message, and its data when it has some: "Invalid params: query.text must be a string".
function searchErrorText(error) {
  const data = error?.data;
  if (data === undefined || data === null) return errorText(error);
  return errorText(error) + ': ' + clipped(typeof data === 'string' ? data : JSON.stringify(data), 300);
}

function searchMessage(text, isError) {
  const line = document.createElement('div');
  line.className = 'panel-message' + (isError ? ' err' : '');
  line.textContent = text;
  return line;
}

function showSearchPage() {
  const page = search.shown;
  const out = searchElement('results');
  const toggle = searchElement('json');
  toggle.setAttribute('aria-pressed', String(search.json));
  if (page === null) {
    out.replaceChildren();
  } else if (page.error !== undefined) {
    out.replaceChildren(searchMessage(page.error, true));
  } else if (search.json) {
    const raw = document.createElement('pre');
    raw.className = 'json-view';
    raw.tabIndex = 0;
    raw.textContent = JSON.stringify(page.result, null, 2);
    out.replaceChildren(raw);
  } else if (page.hits.length === 0) {
    out.replaceChildren(searchMessage(page.offset > 0 ? 'No hits on this page' : 'No hits', false));
  } else {
    out.replaceChildren(renderTable(page.hits, 'Search hits'));
  }
  showSearchButtons();
}

function searchSummary(page, took) {
  const parts = ['Database: ' + page.database];
  if (page.hits.length > 0) parts.push('hits ' + fmt(page.offset + 1) + '\u2013' + fmt(page.offset + page.hits.length));
  parts.push(page.total === null ? 'total not known' : fmt(page.total) + ' in total');
  parts.push(took);
  return parts.join(' \u00b7 ');
}

// One page of hits from `offset`; the database is asked first, as it is the backend's to change.
async function runSearch(offset) {
  if (search.busy) return;
  const input = searchInput();
  const meta = searchElement('meta');
  if (input.error) {
    meta.textContent = input.error;
    meta.classList.add('err');
    return;
  }
  keepSearchQuery(searchElement('query').value);
  search.busy = true;
  showSearchButtons();
  try {
    await loadSelection();
    if (selection.error !== null) {
      meta.textContent = '';
      search.shown = { error: selection.error, offset: 0 };
      return;
    }
    // Paging on into another database than the one paged so far starts again at its first hit.
    if (search.shown !== null && search.database !== selection.name) offset = 0;
    search.database = selection.name;
    const started = performance.now();
    const params = { query: input.query, limit: input.limit, offset };
    const reply = await rpc('search.query', params);
    const took = Math.round(performance.now() - started) + ' ms';
    if (!isPlainObject(reply) || !('result' in reply)) {
      search.shown = { error: searchErrorText(reply?.error), offset: 0 };
      meta.textContent = took;
      return;
    }
    const hits = firstObjectArray(reply.result) || [];
    let total = isPlainObject(reply.result) ? totalOf(reply.result.total) : null;
    if (total === null) {
      const count = await rpc('search.count', { query: input.query });
      total = count && 'result' in count ? countOf(count.result) : null;
    }
    const more = total === null ? hits.length >= input.limit : offset + hits.length < total;
    search.shown = { database: selection.name, result: reply.result, hits, total, offset, more };
    meta.textContent = searchSummary(search.shown, took);
  } catch (e) {
    search.shown = { error: e.message, offset: 0 };
    meta.textContent = '';
  } finally {
    meta.classList.remove('err');
    search.busy = false;
    showSearchPage();
  }
}

function pageSearch(direction) {
  const page = search.shown;
  if (page === null || page.error !== undefined) return;
  const limit = Number(searchElement('limit').value) || SEARCH_DEFAULT_LIMIT;
  runSearch(Math.max(0, page.offset + direction * limit));
}

searchElement('query').value = loadSearchQuery();
searchElement('limit').value = String(SEARCH_DEFAULT_LIMIT);
searchElement('run').addEventListener('click', () => runSearch(0));
searchElement('prev').addEventListener('click', () => pageSearch(-1));
searchElement('next').addEventListener('click', () => pageSearch(1));
searchElement('json').addEventListener('click', () => {
  search.json = !search.json;
  showSearchPage();
});
for (const name of ['query', 'limit']) {
  searchElement(name).addEventListener('keydown', (e) => {
    const submit = name === 'limit' ? e.key === 'Enter' : e.key === 'Enter' && (e.ctrlKey || e.metaKey);
    if (!submit) return;
    e.preventDefault();
    if (!searchElement('run').disabled) runSearch(0);
  });
}
watchSelection(showSearchTarget);
showSearchTarget();
