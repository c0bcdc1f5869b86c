// The backend's selected database, as db.info last told. The selection is the backend's, shared
// by every client, so it is asked again on each dashboard cycle and after each console call that
// may change it; the search preview and the console's templates and confirms read it from here.
const selection = { known: false, name: null, error: null };
const selectionWatchers = [];

function watchSelection(watcher) {
  selectionWatchers.push(watcher);
}

async function loadSelection() {
  let name = null;
  let error = null;
  try {
    const info = await rpc('db.info');
    if (isPlainObject(info?.result)) name = typeof info.result.name === 'string' ? info.result.name : '';
    else error = errorText(info?.error);
  } catch (e) {
    error = e.message;
  }
  Object.assign(selection, { known: true, name, error });
  for (const watcher of selectionWatchers) watcher(selection);
  return selection;
}

// "recipes", or "none" and why ("No database selected", "Backend unavailable").
function selectionText() {
  if (!selection.known) return 'not known yet';
  return selection.error === null ? selection.name : 'none (' + selection.error + ')';
}
