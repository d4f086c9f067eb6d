// Runs in the head, before the first paint, so a stored theme never flashes the other palette.
try {
  const theme = window.localStorage.getItem('theme');
  if (theme === 'light' || theme === 'dark') {
    document.documentElement.setAttribute('data-theme', theme);
  }
} catch {
  // Storage refused: the system's preference applies.
}
