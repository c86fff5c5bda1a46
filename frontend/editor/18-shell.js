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

// What the window says when it cannot hold a string or the request the bridge builds: "Out of
// memory" (this web view, also as the bridge's rejection), "Invalid string length" (Chromium).
const OUT_OF_MEMORY_RE = /^(?:out of memory|invalid (?:string|array) length)$/i;
const DEMO_TOO_LARGE = 'This demo is too large for the memory this computer can give it. ' +
  'Split it into two shorter demos, or remove a few of the heaviest steps.';

// A command's rejection is its message text; anything else thrown on the way is shown by its message.
// Only the demo is ever large enough to exhaust the window's memory, so that failure says so.
function errorText(e) {
  if (e === undefined || e === null) return '';
  if (OUT_OF_MEMORY_RE.test(typeof e === 'string' ? e.trim() : (e instanceof RangeError ? e.message : ''))) return DEMO_TOO_LARGE;
  if (typeof e === 'string') return e;
  if (typeof e.message === 'string' && e.message) return e.message;
  if (typeof e.error === 'string' && e.error) return e.error;
  return String(e);
}
