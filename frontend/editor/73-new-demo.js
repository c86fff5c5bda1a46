// New Demo and Clear All Steps: the two resets behind them, which the welcome screen, the menu,
// the publish result and a live step arriving on the welcome screen all run.
// Uses: editor/10-state editor/15-shell editor/38-capture-notes editor/42-kept-stages editor/50-record-prompt
// Uses: editor/50-sidebar

function disableDemoOutputs() {
  previewBtn.disabled = true;
  embedBtn.disabled = true;
  exportBtn.disabled = true;
}

// The stage and panel of a demo without steps; `emptyShown`: the empty-state prompt too.
function showNoSteps(emptyShown) {
  current = 0;
  viewingTitlePage = false;
  viewingCompletionStep = false;
  removeStages(null);
  settingsPanel.style.display = 'none';
  emptyState.style.display = emptyShown ? '' : 'none';
  disableDemoOutputs();
  stageZoom = 1;
  sidebarSignature = null;
  updateFidelityNote();
}

// The editor back to its empty state. The checklist (its "after step N" links included, for the
// next recording), branding, navigation and other demo-wide settings stay; the discovery setting
// does not: indexing is chosen per demo and starts off.
function startNewProject() {
  resetDemoRecord('newDemo');
  showNoSteps(true);
  saveProjectBtn.disabled = true;
  refreshPublishAvailability();
  renderSidebar();
  unsavedChanges = false;
}

// Lighter than New Demo: the demo stays open and blank with its title page, completion step and
// name, so the user can record again.
function clearAllSteps() {
  steps = [];
  showNoSteps(false);
  renderSidebar();
  refreshRecordPromptCopy();
}

// Opens an empty demo; all of it happens before the first await, so a live step that called it
// lands in the demo it opened.
function startNewDemo() {
  startNewProject();
  if (emptyState) emptyState.style.display = 'none';
  refreshRecordPromptCopy();
  updateRecordUI();
  return Promise.resolve();
}
