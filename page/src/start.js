refresh();
loadSelection();
setInterval(() => {
  refresh();
  loadSelection();
}, 5000);
