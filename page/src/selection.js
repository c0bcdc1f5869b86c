// The backend's selected database, as db.info last told. The selection is the backend's, shared
// by every client, so it is asked again on each dashboard cycle and after each console call that
// may change it; the search preview and the console's templates and confirms read it from here.
const selection = { known: false, name: null, error: null };
const selectionWatchers = [];

function watchSelection(watcher) {
  selectionWatchers.push(watcher);
}

// Told by the one place that asks db.info (refreshSelection): a name, or null and why not.
function setSelection(name, error) {
  Object.assign(selection, { known: true, name, error });
  for (const watcher of selectionWatchers) watcher(selection);
}

// Asks the backend again now, for a caller that must not act on an answer 5 s old.
async function loadSelection() {
  await refreshSelection({ only: true });
  return selection;
}

// "recipes", or "none" and why ("No database selected", "Backend unavailable").
function selectionText() {
  if (!selection.known) return 'not known yet';
  return selection.error === null ? selection.name : 'none (' + selection.error + ')';
}
