// The preview build's start: the player globals (state/00-state.js) are filled from the editor's
// hand-off record in IndexedDB.
// Uses: shared/06-report player/common/097-refit player/common/099-start player/preview/state/00-state

function openDb() {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open('quillory-preview-handoff', 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains('data')) req.result.createObjectStore('data');
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function readData(db) {
  return new Promise((resolve, reject) => {
    const req = db.transaction('data', 'readonly').objectStore('data').get('current');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function qlyPreviewMessage(text) {
  const box = document.createElement('div');
  box.style.padding = '40px';
  box.style.fontFamily = 'sans-serif';
  box.style.color = '#333';
  box.textContent = text;
  document.body.replaceChildren(box);
}

let handoff;
try {
  handoff = await readData(await openDb());
} catch (e) {
  qlyReportError('Reading the preview data failed', e);
  qlyPreviewMessage('Could not load the preview. Please close this tab and click Preview again from the editor.');
  return;
}
if (!handoff) {
  qlyPreviewMessage('No preview data found. Please close this tab and click Preview again from the editor.');
  return;
}
SHOW_CHROME = handoff.showChrome;
TITLE_PAGE = handoff.titlePage;
COMPLETION_STEP = handoff.completionStep;
CHECKLIST = handoff.checklist;
NAV_SETTINGS = handoff.navSettings;
NAV_POSITION = handoff.navPosition;
NAV_BACK_TEXT = handoff.navBackText;
NAV_NEXT_TEXT = handoff.navNextText;
STEPS = Array.isArray(handoff.steps) ? handoff.steps : [];
ASSETS = handoff.assets;
window.applyFullscreenState = applyFullscreenState;
qlyPlayerStart();
