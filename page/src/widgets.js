// Small pieces the panels share: asking before a call, showing a value in a line, and a table of
// labelled figures. Texts always go in as text nodes, never as markup.

// Asks before a call that changes the backend; false when the user dismissed it.
function confirmCall(message) {
  return window.confirm(message);
}

// A value as one line: text and numbers as they are, anything else as compact JSON.
function compactJson(value) {
  if (value === undefined) return '';
  if (typeof value === 'string') return value;
  return JSON.stringify(value) ?? String(value);
}

// A backend error as the dashboard shows it, with its "data" when that says more in words.
function replyErrorText(error) {
  const data = error?.data;
  return errorText(error) + (typeof data === 'string' && data !== '' ? ': ' + data : '');
}

// Fills `body` (a tbody) with one row per [label, value, note]: the label as a header cell, the
// value beside it, and an optional muted note after the value.
function keyValueRows(body, rows) {
  body.replaceChildren(...rows.map(([label, value, note]) => {
    const row = document.createElement('tr');
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = label;
    row.append(th);
    const td = tableCell(row, value);
    if (note) {
      const small = document.createElement('span');
      small.className = 'kv-note';
      small.textContent = note;
      td.append(' ', small);
    }
    return row;
  }));
}

// Writes an outcome line: `failed` gives it the error colour.
function showOutcome(element, text, failed = false) {
  element.textContent = text;
  element.classList.toggle('err', failed);
}
