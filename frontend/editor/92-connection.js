// Connection indicator and diagnostics: whether the capture service answers and whether a browser
// extension has made contact, drawn on the welcome screen, in the toolbar dot and in the Diagnostics
// dialog. The checks run shortly after load, quickly while the welcome screen shows, every 30 s
// while the user is not clicking, on demand, and with every live step.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/86-publish-service

const CAPTURE_SERVER_PING_URL = 'http://127.0.0.1:47311/ping';
const EXTENSION_RECENT_SECS = 180;
const FAST_EXTENSION_POLL_MS = 1500;
const FAST_EXTENSION_POLL_MAX_MS = 120000;
const CAPTURE_PING_TIMEOUT_MS = 1500;
const FIRST_CONNECTION_CHECK_MS = 2000;
const SLOW_CONNECTION_POLL_MS = 30000;
const CONNECTION_QUIET_MS = 4000;

let fastExtensionPollTimer = null;
let fastExtensionPollStartedAt = 0;
let lastUserInteractionAt = 0;
let lastKnownPubResult = null;
// The last extension facts the indicator was given, so that a desktop step (which says nothing
// about the extension) leaves them as they were.
let lastKnownExtResult = null;

function extensionCheckResult(ok, seen, recent, detail) {
  return { ok, extensionSeen: seen, extensionRecent: recent, detail };
}

// A second window of the application whose own server could not start finds the first one's server
// on the port: its ping would answer, yet captures would land in the other window. Only a clear "no"
// from the shell counts; a shell without the command leaves the ping to decide.
let ownCaptureServerKnownDown = false;

async function ownCaptureServerDown() {
  if (!isDesktopApp) return false;
  try {
    return (await nativeInvoke('capture_server_running')) === false;
  } catch (err) {
    qlyReportError('Asking whether the capture server runs failed', err);
    return false;
  }
}

function captureServerDownResult() {
  return extensionCheckResult(false, false, false, 'Could not reach the local capture server. Try restarting the app.');
}

async function checkExtensionConnectivity() {
  ownCaptureServerKnownDown = await ownCaptureServerDown();
  if (ownCaptureServerKnownDown) return captureServerDownResult();
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => { if (ctrl) ctrl.abort(); }, CAPTURE_PING_TIMEOUT_MS);
  let res;
  try {
    res = await fetch(CAPTURE_SERVER_PING_URL, { method: 'GET', cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
  } catch (err) {
    qlyReportError('Reaching the capture server failed', err);
    return captureServerDownResult();
  } finally {
    clearTimeout(timer);
  }
  if (!res.ok) return extensionCheckResult(false, false, false, 'Local capture server responded unexpectedly.');
  let secsAgo = -1;
  try {
    const body = await res.json();
    if (body && typeof body.extensionSeenSecsAgo === 'number' && Number.isFinite(body.extensionSeenSecsAgo)) {
      secsAgo = body.extensionSeenSecsAgo;
    }
  } catch (err) {
    // An unreadable body counts as an extension never seen.
    qlyReportError('Reading the capture server\'s answer failed', err);
  }
  const seen = secsAgo >= 0;
  const recent = seen && secsAgo < EXTENSION_RECENT_SECS;
  let detail = 'Capture service running. No browser extension has connected yet.';
  if (recent) detail = 'Capture service running, and the browser extension has connected.';
  else if (seen) detail = 'Capture service running. The extension is installed but is not running right now.';
  return extensionCheckResult(true, seen, recent, detail);
}

// What a live step tells about the connection: the service works; a browser step also proves a
// live extension, while a desktop step keeps whatever was known about the extension.
function liveStepExtensionResult(fromDesktop) {
  if (!fromDesktop) {
    return extensionCheckResult(true, true, true, 'Capture service running, and the browser extension has connected.');
  }
  // A desktop step proves nothing about this window's own capture server.
  if (ownCaptureServerKnownDown) return captureServerDownResult();
  const known = lastKnownExtResult && lastKnownExtResult.ok ? lastKnownExtResult : null;
  const seen = !!(known && known.extensionSeen);
  const recent = !!(known && known.extensionRecent);
  return extensionCheckResult(true, seen, recent, known ? known.detail
    : 'Capture service running. No browser extension has connected yet.');
}

function firstLaunchScreenVisible() {
  return !!emptyState && emptyState.style.display !== 'none';
}

// Writes only what differs: a text or attribute written again, even unchanged, makes the web view
// lay out and repaint the window, and the fast poll does this every 1.5 s.
function setTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function updateFirstLaunchConnectionStatus(extOk, extSeen, extRecent) {
  const dot = document.getElementById('flConnDot');
  if (!dot) return;
  const offline = !(extOk && extRecent);
  if (dot.classList.contains('offline') !== offline) dot.classList.toggle('offline', offline);
  let title = 'Recorder Connected';
  let sub = 'Browser extension detected and ready.';
  if (!extOk) {
    title = 'Capture Service Not Running';
    sub = 'Restart Quillory. If it keeps happening, another program may be using port 47311.';
  } else if (!extSeen) {
    title = 'Waiting for the Extension';
    sub = 'Install the Quillory extension, then open it once in your browser.';
  } else if (!extRecent) {
    title = 'Extension Installed';
    sub = 'Open your browser and it will connect on its own.';
  }
  setTextIfChanged(document.getElementById('flConnTitle'), title);
  setTextIfChanged(document.getElementById('flConnSub'), sub);
  const links = document.getElementById('flGetExtRow');
  const display = extSeen ? 'none' : '';
  if (links && links.style.display !== display) links.style.display = display;
}

let colorProbe = null;
function connectionColorProbe(color) {
  if (!colorProbe) colorProbe = document.createElement('span');
  colorProbe.style.color = color;
  return colorProbe.style.color;
}

function updateConnectionIndicator(extResult, pubResult) {
  const extOk = !!(extResult && extResult.ok);
  const extSeen = !!(extResult && extResult.extensionSeen);
  const extRecent = !!(extResult && extResult.extensionRecent);
  lastKnownPubResult = pubResult === undefined ? null : pubResult;
  if (extResult) lastKnownExtResult = extResult;
  const pubCounts = !!(pubResult && pubResult.applicable === true);
  const allGood = extOk && extRecent && (!pubCounts || pubResult.ok === true);

  const dot = document.getElementById('connectionStatusIndicator');
  const color = allGood ? '#2563eb' : (extOk ? '#d97706' : '#dc2626');
  // Compared through a probe: the element reports its colour in its own notation.
  if (dot && dot.style.color !== connectionColorProbe(color)) dot.style.color = color;
  updateFirstLaunchConnectionStatus(extOk, extSeen, extRecent);

  const lines = [];
  if (!extOk) lines.push('\u2717 Local capture server not reachable');
  else if (extRecent) lines.push('\u2713 Browser extension connected');
  else if (extSeen) lines.push('\u25cf Extension installed, but not running right now');
  else lines.push('\u25cf Capture service ready, waiting for the browser extension');
  if (pubCounts) {
    lines.push(pubResult.ok ? '\u2713 Connected to the Quillory cloud' : '\u2717 Quillory cloud not reachable, or publish key invalid');
  }
  const tip = lines.join('\n');
  if (dot && dot.title !== tip) dot.title = tip;
}

function stopFastExtensionPoll() {
  if (fastExtensionPollTimer === null) return;
  clearInterval(fastExtensionPollTimer);
  fastExtensionPollTimer = null;
}

async function fastExtensionPollTick() {
  if (Date.now() - fastExtensionPollStartedAt > FAST_EXTENSION_POLL_MAX_MS || !firstLaunchScreenVisible()) {
    stopFastExtensionPoll();
    return;
  }
  const result = await checkExtensionConnectivity();
  updateConnectionIndicator(result, lastKnownPubResult);
  if (result.ok && result.extensionRecent) stopFastExtensionPoll();
}

function startFastExtensionPoll() {
  if (fastExtensionPollTimer !== null || !firstLaunchScreenVisible()) return;
  fastExtensionPollStartedAt = Date.now();
  fastExtensionPollTimer = setInterval(fastExtensionPollTick, FAST_EXTENSION_POLL_MS);
}

function diagnosticsRow(mark, color, label, detail) {
  const row = document.createElement('div');
  row.className = 'diag-row';
  const m = document.createElement('span');
  m.className = 'diag-mark';
  m.style.color = color;
  m.textContent = mark;
  const text = document.createElement('div');
  const l = document.createElement('div');
  l.className = 'diag-label';
  l.textContent = label;
  const d = document.createElement('div');
  d.className = 'diag-detail';
  d.textContent = detail === undefined || detail === null ? '' : String(detail);
  text.append(l, d);
  row.append(m, text);
  return row;
}

// Labels and details reach the dialog as text only: a detail may carry a service's own words.
function showDiagnosticsDialog(extResult, pubResult) {
  const { backdrop, box } = buildDialog('height:auto;max-height:70vh;');
  backdrop.id = 'diagnosticsModal';
  const header = dialogHeader('Diagnostics');
  const close = dialogButton('closeDiagnostics', 'btn ghost', 'Close');
  close.addEventListener('click', () => backdrop.remove());
  header.appendChild(close);
  const body = document.createElement('div');
  body.className = 'modal-body diag-body';
  const good = (ok) => (ok ? ['\u2713', 'var(--teal)'] : ['\u2717', 'var(--danger)']);
  body.appendChild(diagnosticsRow(...good(!!extResult.ok), 'App \u2194 Extension', extResult.detail));
  if (pubResult && pubResult.applicable) {
    body.appendChild(diagnosticsRow(...good(!!pubResult.ok), 'App \u2194 Publish to Quillory cloud', pubResult.detail));
  } else {
    body.appendChild(diagnosticsRow('-', 'var(--muted)', 'App \u2194 Publish server', pubResult ? pubResult.detail : ''));
  }
  box.append(header, body);
  document.body.appendChild(backdrop);
}

async function runDiagnosticsCheck(showModal) {
  const extResult = await checkExtensionConnectivity();
  const pubResult = (await checkPublishConnectivity()) || null;
  updateConnectionIndicator(extResult, pubResult);
  if (showModal) showDiagnosticsDialog(extResult, pubResult);
}

['mousedown', 'click'].forEach((type) => document.addEventListener(type, () => {
  lastUserInteractionAt = Date.now();
}, true));

if (isDesktopApp) {
  setTimeout(() => {
    runDiagnosticsCheck(false);
    startFastExtensionPoll();
  }, FIRST_CONNECTION_CHECK_MS);
  setInterval(() => {
    if (Date.now() - lastUserInteractionAt < CONNECTION_QUIET_MS) return;
    runDiagnosticsCheck(false);
  }, SLOW_CONNECTION_POLL_MS);
}
