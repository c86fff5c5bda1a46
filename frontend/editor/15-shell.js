// Page shell wiring that runs first: the colour inputs are marked, then the shell is detected;
// the shell's commands and events are reached through here. Here too what depends only on the
// shell: outside links, and whether publishing is offered.
// Uses: shared/06-report editor/10-state editor/12-steps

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

// Every outside link opens in the system's browser through this.
function openExternal(url) {
  if (!url) return;
  const shell = typeof window.__QUILLORY__ !== 'undefined' ? window.__QUILLORY__ : null;
  if (shell && shell.core && typeof shell.core.invoke === 'function') {
    try {
      Promise.resolve(shell.core.invoke('open_external', { url: String(url) }))
        .catch((e) => qlyReportError('Could not open link', e));
    } catch (e) {
      qlyReportError('Could not open link', e);
    }
    return;
  }
  try { window.open(String(url), '_blank', 'noopener'); } catch (e) { qlyReportError('Could not open link', e); }
}

const PUBLISH_UNAVAILABLE_TIP = 'Publishing is only available in the desktop app';
const PUBLISH_DESC_TEXT = 'Publish your demo instantly to the Quillory cloud and receive a sharable link.';

function refreshPublishAvailability() {
  const hasSteps = steps.length > 0;
  const btn = document.getElementById('publishBtn');
  if (btn) {
    btn.disabled = !hasSteps;
    btn.title = hasSteps ? '' : 'Load a capture first';
  }
  const item = document.getElementById('publishToCloudMenuBtn');
  if (!item) return;
  if (!isDesktopApp) {
    item.disabled = true;
    item.title = PUBLISH_UNAVAILABLE_TIP;
    return;
  }
  item.disabled = !hasSteps;
  if (hasSteps) {
    item.title = '';
    item.style.opacity = '';
    item.style.cursor = '';
  } else {
    item.title = 'Load a capture first';
    item.style.opacity = '.45';
    item.style.cursor = 'default';
  }
  const desc = item.querySelector('.publish-menu-item-desc');
  if (desc) desc.textContent = PUBLISH_DESC_TEXT;
}
