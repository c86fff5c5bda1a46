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

function nativeInvoke(cmd, args) {
  const shell = window.__QUILLORY__;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') {
    return Promise.reject(new Error('Only available in the desktop app.'));
  }
  return shell.core.invoke(cmd, args === undefined ? {} : args);
}

// A command's rejection is its message text; anything else thrown on the way is shown by its message.
function errorText(e) {
  if (e === undefined || e === null) return '';
  if (typeof e === 'string') return e;
  if (typeof e.message === 'string' && e.message) return e.message;
  if (typeof e.error === 'string' && e.error) return e.error;
  return String(e);
}
