refresh();
setInterval(refresh, 5000);
