// The in-app preview: the demo goes to the preview page through a record in IndexedDB, and the page
// plays it in a full-screen frame. The record holds the whole demo in plaintext, so it lives only
// while a preview is open: it is deleted when the preview closes and at start-up (after a crash).
// Uses: shared/06-report editor/10-state editor/12-steps editor/15-shell editor/30-placement editor/76-assets

const PREVIEW_DB_NAME = 'quillory-preview-handoff';
const previewModal = document.getElementById('previewModal');
const previewFrame = document.getElementById('previewFrame');
const closePreviewBtn = document.getElementById('closePreview');
let previewDbPromise = null;
// Posted by the preview player to its parent: leave the preview.
const PREVIEW_EXIT_MESSAGE = 'quillory-exit-preview';

function openPreviewDb() {
  return new Promise((resolve, reject) => {
    let req;
    try {
      req = indexedDB.open(PREVIEW_DB_NAME, 1);
    } catch (e) {
      reject(e);
      return;
    }
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains('data')) req.result.createObjectStore('data');
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('the preview store is locked by another window'));
  });
}

// One connection for the page's life; a failed or closed one is opened again next time.
function previewDb() {
  if (!previewDbPromise) {
    previewDbPromise = openPreviewDb().then((db) => {
      db.onclose = () => { previewDbPromise = null; };
      db.onversionchange = () => { db.close(); previewDbPromise = null; };
      return db;
    });
    // The next preview tries again.
    previewDbPromise.catch((e) => {
      previewDbPromise = null;
      qlyReportError('Opening the preview store failed', e);
    });
  }
  return previewDbPromise;
}

// Settles on every path, so a preview never waits forever.
function previewTransaction(db, work) {
  return new Promise((resolve, reject) => {
    let tx;
    try {
      tx = db.transaction('data', 'readwrite');
      work(tx.objectStore('data'));
    } catch (e) {
      reject(e);
      return;
    }
    tx.oncomplete = () => resolve();
    tx.onerror = () => { if (tx.error) reject(tx.error); };
    tx.onabort = () => {
      const err = tx.error;
      if (err && err.name === 'QuotaExceededError') {
        reject(new Error('there is not enough free disk space for the preview. Free some space in your home folder and try again'));
      } else {
        reject(err || new Error('writing the preview data was cancelled'));
      }
    };
  });
}

function writePreviewData(db, record) {
  return previewTransaction(db, (store) => store.put(record, 'current'));
}

function deletePreviewData() {
  return previewDb().then((db) => previewTransaction(db, (store) => store.delete('current')))
    .catch((err) => qlyReportError('Could not remove the preview data', err));
}

function buildPreviewHandoff() {
  const dd = deduplicateStepsForExport(steps, false);
  return {
    showChrome,
    titlePage,
    completionStep,
    checklist,
    navSettings: collectNavSettings(),
    navPosition,
    navBackText: tooltipNavBackText,
    navNextText: tooltipNavNextText,
    steps: dd.steps,
    assets: dd.assets,
  };
}

// Full screen is asked for at once, inside the click: after the hand-off's awaits the click's
// activation has lapsed and WebKitGTK refuses the request. A refusal is ignored: the open dialog
// fills the window, and Escape and the player's Exit close it either way.
function requestPreviewFullscreen() {
  try {
    const p = previewFrame.requestFullscreen && previewFrame.requestFullscreen();
    // A refusal leaves the open dialog filling the window.
    if (p && typeof p.catch === 'function') p.catch((e) => qlyReportError('Full screen for the preview failed', e));
  } catch (e) { qlyReportError('Full screen for the preview failed', e); }
}

async function openPreview() {
  previewModal.classList.add('open');
  requestPreviewFullscreen();
  let record;
  try {
    record = buildPreviewHandoff();
  } catch (err) {
    qlyReportError('Preview failed', err);
    closePreviewDialog();
    return;
  }
  try {
    await writePreviewData(await previewDb(), record);
  } catch (err) {
    closePreviewDialog();
    qlyReportError('Could not prepare the preview', err, () => showLoadError('Could not prepare the preview: ' + errorText(err)));
    return;
  }
  // Closed while the record was written: the close's delete may have run first.
  if (!previewModal.classList.contains('open')) {
    deletePreviewData();
    return;
  }
  // A fresh load each time, so the page reads the new record.
  previewFrame.src = 'preview.html?t=' + Date.now();
}

// The player stops with its page, and the record goes with the preview.
function closePreviewDialog() {
  const wasOpen = previewModal.classList.contains('open');
  previewModal.classList.remove('open');
  if (document.fullscreenElement) {
    try {
      const p = document.exitFullscreen();
      if (p && typeof p.catch === 'function') p.catch((e) => qlyReportError('Leaving full screen failed', e));
    } catch (e) { qlyReportError('Leaving full screen failed', e); }
  }
  if (wasOpen) previewFrame.src = 'about:blank';
  return deletePreviewData();
}

if (previewModal && previewFrame) {
  if (previewBtn) previewBtn.addEventListener('click', openPreview);
  if (closePreviewBtn) closePreviewBtn.addEventListener('click', closePreviewDialog);
  // The player's Exit and Escape when the preview is not in full screen (a refused request).
  window.addEventListener('message', (e) => {
    if (e.data !== PREVIEW_EXIT_MESSAGE || e.origin !== location.origin) return;
    const fromPreview = e.source === previewFrame.contentWindow;
    if (fromPreview && previewModal.classList.contains('open')) closePreviewDialog();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !previewModal.classList.contains('open') || e.defaultPrevented) return;
    e.preventDefault();
    closePreviewDialog();
  });
  document.addEventListener('fullscreenchange', () => {
    const full = !!document.fullscreenElement;
    const frameWindow = previewFrame.contentWindow;
    if (!full && previewModal.classList.contains('open')) closePreviewDialog();
    try {
      if (frameWindow && typeof frameWindow.applyFullscreenState === 'function') frameWindow.applyFullscreenState(full);
    } catch (e) { qlyReportError('Telling the preview of full screen failed', e); }
  });
  if (typeof indexedDB !== 'undefined') deletePreviewData();
}
