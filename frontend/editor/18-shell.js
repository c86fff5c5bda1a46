// Page shell wiring that runs first: the colour inputs are marked, then the shell is detected;
// the shell's commands and events are reached through here.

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

// An event's payload as a value: the shell hands it over either as the value itself or as its JSON
// text. `rawText` keeps a text that is not JSON as it is (an older shell sent messages unquoted).
function eventPayloadValue(e, rawText) {
  const p = e && typeof e === 'object' ? e.payload : undefined;
  if (typeof p !== 'string') return p;
  try {
    return JSON.parse(p);
  } catch (err) {
    qlyReportError('Reading the event\'s payload failed', err);
    return rawText ? p : undefined;
  }
}

// Inside the desktop application only; a shell that refuses the listener leaves live capture off,
// and the user is told so.
function listenToShellEvent(name, handler) {
  if (!isDesktopApp) return;
  const shell = window.__QUILLORY__;
  if (!shell || !shell.event || typeof shell.event.listen !== 'function') return;
  const refused = (err) => qlyReportError('Listening for ' + name + ' failed', err,
    () => showLoadError('Live updates from the application are off: ' + errorText(err), true));
  try {
    const r = shell.event.listen(name, handler);
    if (r && typeof r.catch === 'function') r.catch(refused);
  } catch (err) {
    refused(err);
  }
}
