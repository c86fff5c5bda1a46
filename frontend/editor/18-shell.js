// Page shell wiring that runs first: the colour inputs are marked, then the shell is detected.

function pairColorWithHex(colorInputId) {
  const el = document.getElementById(colorInputId);
  if (!el || el.dataset.hexPaired) return;
  el.dataset.hexPaired = '1';
  el.classList.add('clean-color-swatch');
}

['colorInput', 'tooltipBgInput', 'tooltipBorderInput', 'tooltipTextColorInput', 'tooltipGlowColorInput',
  'navBackTextColorInput', 'navBackBgColorInput', 'navBackBorderColorInput', 'navNextTextColorInput',
  'navNextBgColorInput', 'navNextBorderColorInput', 'progressBarColorInput'].forEach(pairColorWithHex);

// The shell injects its script object before the page's script runs.
const isDesktopApp = typeof window.__QUILLORY__ !== 'undefined';
