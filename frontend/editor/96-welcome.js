// The welcome screen's own actions and the menu's New Demo and Clear All Steps, wired once what they
// start is joined.
// Uses: shared/06-report editor/10-state editor/15-shell editor/16-dialogs editor/73-new-demo
// Uses: editor/75-text-refs editor/78-project-open editor/88-published-demos

const HIDE_CLEAR_STEPS_KEY = 'quillory_hide_clear_steps_confirm';

const clearStepsModal = document.getElementById('clearStepsModal');
const clearStepsDontShowAgain = document.getElementById('clearStepsDontShowAgain');

// Addresses are settings of the build (page constants); a page built without them opens nothing.
function outsideLink(which) {
  if (which === 'chrome') return typeof EXTENSION_CHROME_URL === 'string' ? EXTENSION_CHROME_URL : '';
  if (which === 'edge') return typeof EXTENSION_EDGE_URL === 'string' ? EXTENSION_EDGE_URL : '';
  return typeof QUICK_START_URL === 'string' ? QUICK_START_URL : '';
}

function closeFileMenu() {
  const menu = document.getElementById('fileMenuDropdown');
  if (menu) menu.classList.remove('open');
}

async function newDemoFromMenu() {
  closeFileMenu();
  if (!steps.length) {
    forgetTextRefs();
    startNewProject();
    return;
  }
  const ok = await showConfirmModal('Start a new project?',
    "The editor will be cleared. Anything already published stays published. This only clears what's shown here.",
    { confirmLabel: 'Clear the editor', danger: true });
  if (!ok) return;
  forgetTextRefs();
  startNewProject();
}

function clearStepsConfirmHidden() {
  try {
    return window.localStorage.getItem(HIDE_CLEAR_STEPS_KEY) === '1';
  } catch (e) {
    qlyReportError('Reading the clear-steps choice failed', e);
    return false;
  }
}

function clearAllStepsFromMenu() {
  closeFileMenu();
  if (!steps.length) return;
  if (clearStepsConfirmHidden()) {
    clearAllSteps();
    return;
  }
  if (clearStepsModal) clearStepsModal.classList.add('open');
}

function confirmClearSteps() {
  if (clearStepsDontShowAgain && clearStepsDontShowAgain.checked) {
    try {
      window.localStorage.setItem(HIDE_CLEAR_STEPS_KEY, '1');
    } catch (e) { qlyReportError('Keeping the clear-steps choice failed (it asks again next time)', e); }
  }
  if (clearStepsModal) clearStepsModal.classList.remove('open');
  clearAllSteps();
}

function setEmptyStateGuidance() {
  const el = document.getElementById('emptyStateText');
  if (el) {
    el.textContent = 'Best quality for websites. Real text, real scrolling. Add the extension to Chrome or Edge to get started.';
  }
}

function wireFirstLaunchScreen() {
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('flMyDemosLink', () => showMyCloudPublishedDemosPanel());
  on('flStartRecordingBtn', () => {
    startNewDemo();
  });
  // Called within the click: the system's open dialog needs the user's own gesture.
  on('flOpenDemoBtn', () => {
    closeFileMenu();
    openProjectAs();
  });
  on('flGetExtChrome', (e) => {
    e.preventDefault();
    openExternal(outsideLink('chrome'));
  });
  on('flGetExtEdge', (e) => {
    e.preventDefault();
    openExternal(outsideLink('edge'));
  });
  on('flHelpBtn', () => {
    const diag = document.getElementById('runDiagnosticsBtn');
    if (diag) diag.click();
  });
  on('flQuickStartLink', () => openExternal(outsideLink('quickstart')));
}

function wireSmallActions() {
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('startNewProjectMenuBtn', newDemoFromMenu);
  on('clearAllStepsMenuBtn', clearAllStepsFromMenu);
  on('closeClearStepsModal', () => { if (clearStepsModal) clearStepsModal.classList.remove('open'); });
  on('confirmClearStepsBtn', confirmClearSteps);
}

if (stageWrap) {
  setEmptyStateGuidance();
  wireFirstLaunchScreen();
  wireSmallActions();
}
