refreshDashboard();
setInterval(refreshDashboard, 5000);
