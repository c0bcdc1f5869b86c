(function () {
  const inFrame = window.parent !== window;
  const root = document.documentElement;
  window.addEventListener('message', (event) => {
    // Only the embedding host may restyle the page; other frames and windows are ignored.
    if (!inFrame || event.source !== window.parent) return;
    const msg = event.data;
    if (!msg || msg.type !== 'zarn:theme') return;
    const vars = msg.vars;
    if (vars && typeof vars === 'object') {
      for (const name of Object.keys(vars)) {
        if (name.startsWith('--')) root.style.setProperty(name, String(vars[name]));
      }
    }
    if (msg.mode) root.setAttribute('data-bs-theme', String(msg.mode));
  });
  if (inFrame) window.parent.postMessage({ type: 'zarn:theme-ready' }, '*');
})();
