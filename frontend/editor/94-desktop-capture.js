// Desktop capture in the editor: asking whether it exists, arming and ending a session from the
// Record Desktop buttons, the capture bar, and the Desktop Capture Options dialog with its key
// picker and window list.
// Uses: shared/06-report editor/15-shell editor/16-dialogs editor/50-record-prompt

const CHROME_WINDOW_MAX_HEIGHT = 80;
const CHROME_WINDOW_NAMES = /GeForce Overlay|Application Frame Host/i;

let captureHotkeyLabel = DEFAULT_CAPTURE_HOTKEY_LABEL;
const desktopCaptureModal = document.getElementById('desktopCaptureModal');
const captureBar = document.getElementById('captureBar');


function tidyWindowName(win) {
  const w = win || {};
  const title = typeof w.title === 'string' ? w.title.trim() : '';
  let app = typeof w.app_name === 'string' ? w.app_name.trim() : '';
  if (/[\\/]/.test(app)) app = app.split(/[\\/]/).pop().replace(/\.exe$/i, '');
  return { name: title || app || 'Untitled window', app };
}

function looksLikeChrome(win) {
  const h = win && typeof win.height === 'number' ? win.height : 0;
  return h <= CHROME_WINDOW_MAX_HEIGHT || CHROME_WINDOW_NAMES.test(tidyWindowName(win).name);
}

// The windows the dialog offers: no bars or overlays, largest first, ties in the answer's order.
function captureWindowChoices(list) {
  return (Array.isArray(list) ? list : [])
    .filter((w) => !looksLikeChrome(w))
    .map((w, i) => ({ w, i, area: (Number(w.width) || 0) * (Number(w.height) || 0) }))
    .sort((a, b) => b.area - a.area || a.i - b.i)
    .map((x) => x.w);
}

async function refreshDesktopCaptureAvailability() {
  try {
    desktopCaptureAvailable = !!(await nativeInvoke('desktop_capture_available'));
  } catch (err) {
    qlyReportError('Asking whether desktop capture is available failed', err);
    desktopCaptureAvailable = false;
    return;
  }
  refreshNewDemoCardCopy();
  refreshRecordPromptCopy();
  updateRecordUI();
}

function desktopCaptureDialogOpen() {
  return !!desktopCaptureModal && desktopCaptureModal.classList.contains('open');
}

function showDesktopCaptureError(message) {
  const line = document.getElementById('dcError');
  line.textContent = message;
  line.style.display = 'block';
}

function dcHintParagraph(text) {
  const p = document.createElement('p');
  p.className = 'hint';
  p.style.margin = '0';
  p.textContent = text;
  return p;
}

// The capture bar's count of desktop steps, "1 step" but "0 steps" and "2 steps".
function showCaptureBarCount(n) {
  const count = document.getElementById('cbCount');
  if (count) count.textContent = String(n);
  const unit = document.getElementById('cbCountUnit');
  if (unit) unit.textContent = n === 1 ? 'step' : 'steps';
}

function showCaptureBar(windowName, hasWindow) {
  if (!captureBar) return;
  const name = document.getElementById('cbWindow');
  if (name) name.textContent = hasWindow ? windowName : 'any window';
  const sub = captureBar.querySelector('.cb-sub');
  if (sub) {
    sub.innerHTML = 'Press ' + captureKbdHtml(captureHotkeyLabel) +
      (hasWindow ? ' in that app for each step' : ' in whatever app you want to capture');
  }
  const pick = document.getElementById('cbPick');
  if (pick) pick.style.display = hasWindow ? 'none' : '';
  showCaptureBarCount(0);
  captureBar.style.display = 'flex';
}

// A failed start is always shown: in the dialog's error line while the dialog is open, else in a
// message dialog. When the native side may have released the old key (a refused key, or nothing
// armed before), the session is ended, so that the bar never names a key that is not held.
async function startDesktopCaptureSession(win) {
  const name = win ? tidyWindowName(win).name : '';
  const windowId = win && win.id !== undefined ? win.id : null;
  let label;
  try {
    label = await nativeInvoke('start_desktop_capture', { windowId, hotkey: storedCaptureHotkey() });
  } catch (e) {
    const message = errorText(e);
    const keyLost = !desktopCaptureSession || /^Could not claim /.test(message);
    qlyReportError('Could not start capturing', e, () => {
      if (desktopCaptureDialogOpen() && document.getElementById('dcError')) showDesktopCaptureError(message);
      else showSimpleMessageModal('Could not start capturing', message);
    });
    if (keyLost) await stopDesktopCaptureSession();
    return;
  }
  if (typeof label === 'string' && label) captureHotkeyLabel = label;
  desktopCaptureSession = { windowId, label: name, count: 0 };
  if (desktopCaptureModal) desktopCaptureModal.classList.remove('open');
  showCaptureBar(name, windowId !== null);
  updateRecordUI();
}

async function stopDesktopCaptureSession() {
  try {
    await nativeInvoke('stop_desktop_capture');
  } catch (err) {
    // The page's record is cleared whatever the native side says.
    qlyReportError('Stopping desktop capture failed', err);
  }
  desktopCaptureSession = null;
  if (captureBar) captureBar.style.display = 'none';
  updateRecordUI();
}

async function fillCaptureHotkeyPicker() {
  const select = document.getElementById('dcHotkey');
  if (!select || select.dataset.filled === '1') return;
  let options;
  try {
    options = await nativeInvoke('capture_hotkey_options');
  } catch (err) {
    qlyReportError('Listing the capture hotkeys failed', err);
    return;
  }
  if (!Array.isArray(options) || select.dataset.filled === '1') return;
  const stored = storedCaptureHotkey();
  select.replaceChildren(...options.map((o) => {
    const opt = document.createElement('option');
    opt.value = String(o.accelerator);
    opt.textContent = String(o.label);
    opt.selected = o.accelerator === stored;
    return opt;
  }));
  select.dataset.filled = '1';
  select.addEventListener('change', () => {
    storeCaptureHotkey(select.value);
    refreshNewDemoCardCopy();
    refreshRecordPromptCopy();
    const s = desktopCaptureSession;
    if (s) startDesktopCaptureSession(s.windowId !== null ? { id: s.windowId, title: s.label, app_name: '' } : undefined);
  });
}

function dcWindowRow(win) {
  const { name, app } = tidyWindowName(win);
  const row = document.createElement('button');
  row.type = 'button';
  row.className = 'dc-win';
  const text = document.createElement('span');
  text.style.minWidth = '0';
  const n = document.createElement('span');
  n.className = 'dc-win-name';
  n.textContent = name;
  const m = document.createElement('span');
  m.className = 'dc-win-meta';
  m.textContent = app || 'Application';
  text.append(n, m);
  const size = document.createElement('span');
  size.className = 'dc-win-size';
  size.textContent = win.width + ' x ' + win.height;
  row.append(text, size);
  row.addEventListener('click', () => startDesktopCaptureSession(win));
  return row;
}

async function openDesktopCaptureModal() {
  await fillCaptureHotkeyPicker();
  const list = document.getElementById('dcWindowList');
  const error = document.getElementById('dcError');
  if (error) error.style.display = 'none';
  if (list) list.replaceChildren(dcHintParagraph('Looking for open windows\u2026'));
  if (desktopCaptureModal) desktopCaptureModal.classList.add('open');
  let windows;
  try {
    windows = await nativeInvoke('list_capture_windows');
  } catch (e) {
    qlyReportError('Listing the windows failed', e, () => {
      if (list) list.replaceChildren();
      if (error) {
        error.textContent = errorText(e);
        error.style.display = 'block';
      }
    });
    return;
  }
  if (!list) return;
  const choices = captureWindowChoices(windows);
  if (!choices.length) {
    list.replaceChildren(dcHintParagraph('No windows found. Open the program you want to record, then try again.'));
    return;
  }
  list.replaceChildren(...choices.map(dcWindowRow));
}

// A failed capture came through the held key, so the key still works: the session stays armed for
// the next press (the message asks for one). Only a start that loses the key ends it.
function onDesktopCaptureError(e) {
  const v = eventPayloadValue(e, true);
  const message = v === undefined || v === null || v === '' ? 'Unknown error.' : String(v);
  showSimpleMessageModal('Capture failed', message);
}

if (desktopCaptureModal) {
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('closeDesktopCapture', () => desktopCaptureModal.classList.remove('open'));
  on('cbStop', () => stopDesktopCaptureSession());
  on('rpArmBtn', async () => {
    await startDesktopCaptureSession();
    updateRecordUI();
  });
  on('recordBtn', async () => {
    if (desktopCaptureSession) {
      await stopDesktopCaptureSession();
    } else {
      await startDesktopCaptureSession();
      updateRecordUI();
    }
  });
  on('cbPick', () => openDesktopCaptureModal());
  refreshDesktopCaptureAvailability();
  listenToShellEvent('desktop-capture-error', onDesktopCaptureError);
}
