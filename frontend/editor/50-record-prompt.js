// Whether this machine can capture its desktop, the page's record of an armed session, and what
// the record prompt, the welcome card and the Record Desktop button say about it: the sidebar
// redraw and the resets refresh these, so they come before both.
// Uses: shared/06-report shared/10-text editor/10-state editor/15-shell

const CAPTURE_HOTKEY_PREF = 'quillory_capture_hotkey';
const DEFAULT_CAPTURE_HOTKEY_LABEL = 'F9';
const RECORD_PROMPT_PHRASE = 'capture a browser workflow by clicking Start Recording in the Quillory browser extension';

let desktopCaptureAvailable = false;
let desktopCaptureSession = null;

function storedCaptureHotkey() {
  try {
    const v = localStorage.getItem(CAPTURE_HOTKEY_PREF);
    return v === null || v === undefined ? null : v;
  } catch (err) {
    qlyReportError('Reading the capture hotkey failed', err);
    return null;
  }
}

function storeCaptureHotkey(accelerator) {
  try {
    localStorage.setItem(CAPTURE_HOTKEY_PREF, accelerator);
  } catch (err) {
    qlyReportError('Keeping the capture hotkey failed (it holds for this page load only)', err);
  }
}

async function currentHotkeyLabel() {
  let options;
  try {
    options = await nativeInvoke('capture_hotkey_options');
  } catch (err) {
    qlyReportError('Listing the capture hotkeys failed', err);
    return DEFAULT_CAPTURE_HOTKEY_LABEL;
  }
  if (!Array.isArray(options) || !options.length) return DEFAULT_CAPTURE_HOTKEY_LABEL;
  const stored = storedCaptureHotkey();
  const hit = options.find((o) => o && o.accelerator === stored);
  return String((hit || options[0]).label);
}

const captureKbdHtml = (label) => '<kbd>' + escapeHtml(label) + '</kbd>';

async function refreshNewDemoCardCopy() {
  const el = document.getElementById('emptyStateText');
  if (!el) return;
  if (!desktopCaptureAvailable) {
    el.textContent = 'Record a browser session with the Quillory extension.';
    return;
  }
  const label = await currentHotkeyLabel();
  el.innerHTML = 'Record a browser with the extension, or a desktop application by pressing ' + captureKbdHtml(label) + '.';
}

async function refreshRecordPromptCopy() {
  const el = document.getElementById('rpHotkeyLine');
  if (!el) return;
  if (!desktopCaptureAvailable) {
    el.textContent = 'To get started, ' + RECORD_PROMPT_PHRASE + '.';
  } else if (!desktopCaptureSession) {
    el.innerHTML = 'Click <strong>Record Desktop</strong> to capture this computer\u2019s screen, or ' + RECORD_PROMPT_PHRASE + '.';
  } else {
    const label = await currentHotkeyLabel();
    el.innerHTML = 'Press ' + captureKbdHtml(label) + ' to capture whatever you are looking at on your desktop, or ' +
      RECORD_PROMPT_PHRASE + '.';
  }
}

function updateRecordUI() {
  const armed = !!desktopCaptureSession;
  const hasSteps = steps.length > 0;
  const onWelcome = !!emptyState && emptyState.style.display !== 'none';
  const prompt = document.getElementById('recordPrompt');
  const promptShown = !onWelcome && !hasSteps;
  if (prompt) prompt.style.display = promptShown ? '' : 'none';
  const arm = document.getElementById('rpArmBtn');
  if (arm) arm.style.display = !armed && desktopCaptureAvailable ? '' : 'none';
  const btn = document.getElementById('recordBtn');
  if (btn) {
    btn.style.display = !onWelcome && desktopCaptureAvailable ? '' : 'none';
    btn.classList.toggle('armed', armed);
    btn.title = armed ? 'Capturing. Press the capture key in any app, or click to stop.'
      : 'Arm the capture key so you can add steps from any app.';
  }
  const label = document.getElementById('recordBtnLabel');
  if (label) label.textContent = armed ? 'Stop Recording' : 'Record Desktop';
  if (prompt && promptShown) refreshRecordPromptCopy();
}
