// Capture notes. The extension's notes travel inside every step, but authors never see them: the
// note above the canvas and the step-row badges show only while the dev diagnostics mode is on
// (Ctrl+Shift+D, remembered per machine). The stage and the sidebar draw them as they draw a step.
// Uses: shared/06-report

const DIAG_CATEGORIES = [
  ['style-drift', 'Text style drift vs live app'],
  ['layout-drift', 'Visible elements missing/collapsed in replay'],
  ['images-broken', 'Images broken in replay'],
  ['missing-assets', 'Referenced files that failed to embed'],
  ['embedded-panel', 'Uncaptured embedded panels (cross-origin)'],
  ['protected-canvas', 'Protected canvases (unreadable pixels)'],
];

const FIDELITY_FIXES = new Map([
  ['embedded-panel', 'If this panel is the point of the step, expand its content before capturing, or drop a screenshot on this step.'],
  ['protected-canvas', 'This drawing area is locked by the app from being read. Drop a screenshot of it on this step if you need it shown.'],
  ['style-drift', 'Compare this step against the real app screen. If it looks wrong, re-capture this screen; if it looks fine, you can ignore this note.'],
  ['layout-drift', 'Something visible when recorded renders empty here. Open the step. If a panel or icon area is blank, re-capture this screen.'],
  ['images-broken', 'One or more images did not survive capture. If they matter, re-capture, or drop a screenshot on this step.'],
  ['missing-assets', 'Files this page references could not be downloaded during capture. Stylesheet failures can shift layout/colors; image failures leave gaps.'],
]);

const DIAG_STORAGE_KEY = 'qlyDevDiag';
const WARN_ICON_PATHS = '<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/>' +
  '<line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12" y2="17"/>';

function readDevDiag() {
  try {
    return window.localStorage.getItem(DIAG_STORAGE_KEY) === '1';
  } catch (e) {
    qlyReportError('Reading the diagnostics switch failed', e);
    return false;
  }
}

let DEV_DIAG = readDevDiag();

const fidelityNote = document.getElementById('fidelityNote');
const fidelityNoteBody = document.getElementById('fidelityNoteBody');

function stepWarnings(step) {
  return step && Array.isArray(step.captureWarnings) ? step.captureWarnings : [];
}

// A count that is not a finite number counts as one.
function warningCount(w) {
  const n = w && typeof w === 'object' ? w.count : undefined;
  return typeof n === 'number' && Number.isFinite(n) ? n : 1;
}

function warningCode(w) {
  return w && typeof w === 'object' && typeof w.code === 'string' && w.code !== '' ? w.code : '';
}

// Per code, in the order first seen; a Map, so no code can collide with an object's own keys.
function tallyWarnings(list) {
  const counts = new Map();
  list.forEach((w) => {
    const code = warningCode(w) || 'other';
    counts.set(code, (counts.get(code) || 0) + warningCount(w));
  });
  return counts;
}

function noteLine(sign, label, n, opacity) {
  const line = document.createElement('div');
  line.className = 'fn-line';
  line.style.opacity = opacity;
  line.append(sign + ' ' + label + ': ');
  const b = document.createElement('b');
  b.textContent = String(n);
  line.appendChild(b);
  return line;
}

function updateFidelityNote(step) {
  if (!fidelityNote || !fidelityNoteBody) return;
  if (!DEV_DIAG || !step) {
    fidelityNote.style.display = 'none';
    fidelityNoteBody.replaceChildren();
    return;
  }
  const list = stepWarnings(step);
  const counts = tallyWarnings(list);
  const title = document.createElement('span');
  title.className = 'fn-title';
  title.textContent = 'Dev diagnostics: this step';
  const parts = [title];
  const known = new Set();
  DIAG_CATEGORIES.forEach(([code, label]) => {
    known.add(code);
    const n = counts.get(code) || 0;
    parts.push(noteLine(n !== 0 ? '\u26A0' : '\u2713', label, n, n !== 0 ? '1' : '.55'));
  });
  counts.forEach((n, code) => {
    if (!known.has(code)) parts.push(noteLine('\u26A0', code, n, '1'));
  });
  list.forEach((w) => {
    const line = document.createElement('div');
    line.className = 'fn-line';
    const msg = w && typeof w === 'object' && typeof w.message === 'string' && w.message !== ''
      ? w.message : 'Part of this step may not capture fully.';
    line.textContent = msg;
    const fix = FIDELITY_FIXES.get(warningCode(w));
    if (fix) {
      const f = document.createElement('div');
      f.className = 'fn-fix';
      f.textContent = fix;
      line.appendChild(f);
    }
    parts.push(line);
  });
  fidelityNoteBody.replaceChildren(...parts);
  fidelityNote.style.display = 'flex';
}

// The sidebar calls this for every row it draws; the toggle for every row at once.
function syncStepRowFlag(row, step) {
  const old = row.querySelector(':scope > .step-flag');
  const list = stepWarnings(step);
  if (!DEV_DIAG || !list.length) {
    if (old) old.remove();
    return;
  }
  const total = list.reduce((sum, w) => sum + warningCount(w), 0);
  const flag = old || document.createElement('span');
  flag.className = 'step-flag';
  flag.title = list.map((w) => {
    const c = w && typeof w === 'object' ? w.count : undefined;
    return (warningCode(w) || 'note') + ' \u00D7' + (typeof c === 'number' && Number.isFinite(c) && c !== 0 ? c : 1);
  }).join(', ');
  flag.innerHTML = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + WARN_ICON_PATHS + '</svg>';
  const b = document.createElement('b');
  b.textContent = String(total);
  flag.appendChild(b);
  if (!old) row.appendChild(flag);
}
