// The page's one spoken channel, a polite live region: the connection's changes, the selected
// database moving, and what the console's actions came to. It is written only when the text
// differs from what it said last, so a state that holds is said once, not on every cycle.
function announce(text) {
  const region = document.getElementById('announcer');
  if (region.textContent !== text) region.textContent = text;
}
