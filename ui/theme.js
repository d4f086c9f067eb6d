// Runs in the head, before the first paint, so a stored theme never flashes the other palette.
// The style sheet reads one mark, data-palette, kept here in step with the stored choice
// (data-theme, set by the theme switch) and, when there is none, with the system preference.
(() => {
  const root = document.documentElement;
  const system = window.matchMedia('(prefers-color-scheme: dark)');
  const applyPalette = () => {
    const mark = root.getAttribute('data-theme');
    const dark = mark === 'dark' || (mark !== 'light' && system.matches);
    root.setAttribute('data-palette', dark ? 'dark' : 'light');
  };
  try {
    const theme = window.localStorage.getItem('theme');
    if (theme === 'light' || theme === 'dark') {
      root.setAttribute('data-theme', theme);
    }
  } catch {
    // Storage refused: the system's preference applies.
  }
  applyPalette();
  system.addEventListener('change', applyPalette);
  new MutationObserver(applyPalette).observe(root, { attributes: true, attributeFilter: ['data-theme'] });
})();
