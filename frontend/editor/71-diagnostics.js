// The dev diagnostics mode: Ctrl+Shift+D switches the capture notes and the mode badge on and off.
// Uses: shared/06-report editor/10-state editor/38-capture-notes editor/50-sidebar

function updateDevDiagPill() {
  const pill = document.getElementById('qlyDevPill');
  if (DEV_DIAG && !pill) {
    const el = document.createElement('div');
    el.id = 'qlyDevPill';
    el.textContent = 'DEV DIAGNOSTICS';
    el.title = 'Capture diagnostics visible (dev only). Ctrl+Shift+D to hide.';
    el.style.cssText = 'position:fixed;right:14px;bottom:14px;z-index:99999;background:#7c3aed;color:#fff;' +
      'font-weight:600;font-size:10px;line-height:1;font-family:system-ui,sans-serif;letter-spacing:.08em;' +
      'padding:6px 10px;border-radius:999px;box-shadow:0 2px 10px rgba(0,0,0,.35);pointer-events:none;';
    document.body.appendChild(el);
  } else if (!DEV_DIAG && pill) {
    pill.remove();
  }
}

function toggleDevDiag() {
  DEV_DIAG = !DEV_DIAG;
  try {
    window.localStorage.setItem(DIAG_STORAGE_KEY, DEV_DIAG ? '1' : '0');
  } catch (e) { qlyReportError('Keeping the diagnostics switch failed (it holds for this page load only)', e); }
  updateDevDiagPill();
  stepRows().forEach((row, i) => { if (steps[i]) syncStepRowFlag(row, steps[i]); });
  // The editor's own chrome changed: the stage is not redrawn.
  const onStep = !viewingTitlePage && !viewingCompletionStep && steps[current];
  updateFidelityNote(onStep ? steps[current] : undefined);
}

function wireDevDiag() {
  window.addEventListener('keydown', (e) => {
    if (!e.ctrlKey || !e.shiftKey || (e.key !== 'D' && e.key !== 'd')) return;
    e.preventDefault();
    toggleDevDiag();
  }, true);
  updateDevDiagPill();
}

if (typeof window.addEventListener === 'function' && document.body) wireDevDiag();
