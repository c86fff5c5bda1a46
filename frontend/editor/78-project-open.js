// Opening projects: from the open dialog, from a file dropped on the window, and from a capture
// ".json". Every road ends in applyLoadedProjectData, which checks the whole file before it changes
// anything, so a failed open leaves the open demo, its file and its identity as they were. Here too
// taking a set of steps into the editor, which the live capture shares.
// Uses: shared/06-report editor/10-state editor/12-steps editor/15-shell editor/16-dialogs
// Uses: editor/48-stage-render editor/50-sidebar editor/66-branding editor/75-text-refs editor/76-assets
// Uses: editor/77-project-save editor/77-unsaved-work

// A raw capture is what the browser extension writes: steps and none of the project's records.
function isRawCapture(data) {
  return Array.isArray(data.steps) && data.titlePage === undefined && data.checklist === undefined;
}

// Steps of a raw capture are listed in the order their captures finished, not always the order of
// the clicks. Array sort is stable, so equal times keep their order.
function sortByClickTime(list) {
  const t = (s) => (s && typeof s.timestamp === 'number' && Number.isFinite(s.timestamp) ? s.timestamp : 0);
  return list.slice().sort((a, b) => t(a) - t(b));
}

// The demo now has steps where it had none: its first step selected, the workspace and the actions
// that need steps shown.
function showFirstStepWorkspace() {
  current = 0;
  viewingTitlePage = false;
  viewingCompletionStep = false;
  emptyState.style.display = 'none';
  settingsPanel.style.display = 'block';
  showStepSettings();
  previewBtn.disabled = false;
  embedBtn.disabled = false;
  exportBtn.disabled = false;
  saveProjectBtn.disabled = false;
  refreshPublishAvailability();
}

// A fresh set of steps is a different demo. The steps are checked before anything is replaced:
// a load without one usable step reports it and leaves the open demo as it was.
function applyCapturedSteps(rawSteps) {
  const raw = Array.isArray(rawSteps) ? rawSteps : [];
  const kept = raw.filter(isValidCapturedStep);
  const skipped = raw.length - kept.length;
  if (!kept.length) {
    showLoadError(raw.length === 0
      ? 'That capture had no steps in it at all, so there is nothing to load.'
      : 'All ' + raw.length + " step(s) in that capture were missing required data and couldn't be loaded. " +
        'This usually means the recording was interrupted. Try recording again.');
    return;
  }

  resetDemoRecord('newSteps');

  steps = kept.map(normalizeStep);
  showFirstStepWorkspace();
  renderSidebar();
  suppressNextAutosave = true;
  renderStage();

  if (skipped > 0) {
    showLoadError('Loaded ' + kept.length + ' step(s). ' + skipped +
      ' step(s) in this capture were malformed and were skipped.', true);
  }
}

// The identity and the glide speed are cleared by the step replacement: the file's are read after it.
const readAfterSteps = (row) => row.identity || row.reset === 'newSteps';

// The settings of a project file, each only when the file holds a value of the right type.
function applyProjectSettings(data) {
  readDemoRows(data, DEMO_RECORD.filter((row) => row.saved && !readAfterSteps(row)));
  refreshBrandingUI();
  // The earlier default Back look, never touched by the author, becomes today's default.
  if (navBackTextColor === '#2563eb' && navBackBgColor === '#eff4ff' && navBackBorderColor === '#2563eb' &&
      navBackFilled === false) {
    resetDemoRows(DEMO_RECORD.filter((row) => /^navBack/.test(row.name)));
  }
}

// Applies project or capture JSON text. Returns true when the demo was replaced; every failure is
// reported in the load banner and leaves the editor as it was. `onApplied` gets the file's own steps
// array (file order, tokens expanded, not yet normalised) once the demo is replaced.
function applyLoadedProjectData(jsonText, onApplied) {
  let data;
  let stepsIn;
  let fileSteps;
  try {
    data = JSON.parse(jsonText);
    // Let go of the text as its steps' texts are made: it is as large as all of them.
    jsonText = null;
    if (!isPlainObject(data)) throw new Error('it does not hold a demo');
    stepsIn = Array.isArray(data.steps) ? data.steps : [];
    fileSteps = stepsIn;
    rehydrateProjectAssets(stepsIn, data.assets);
    if (isRawCapture(data)) stepsIn = sortByClickTime(stepsIn);
  } catch (err) {
    qlyReportError('Could not parse that file', err, () => showLoadError('Could not parse that file: ' + errorText(err)));
    return false;
  }
  // All or nothing: without one usable step nothing of the file is applied (the step replacement
  // reports why and changes nothing).
  if (!stepsIn.some(isValidCapturedStep)) {
    applyCapturedSteps(stepsIn);
    return false;
  }
  try {
    applyProjectSettings(data);
    applyCapturedSteps(stepsIn);
    // Until it is saved, the opened demo has no file of its own (the step replacement said so);
    // the dialog road sets the path after.
    readDemoRows(data, DEMO_RECORD.filter((row) => row.saved && readAfterSteps(row)));
    unsavedChanges = false;
    clearTextRefs();
    if (onApplied) onApplied(fileSteps);
    return true;
  } catch (err) {
    qlyReportError('Applying the project failed', err, () => showLoadError('Could not parse that file: ' + errorText(err)));
    return false;
  }
}

async function openProjectAs() {
  const shell = desktopShell();
  if (!shell) {
    showLoadError('Open Project is only available in the desktop app. Drag a .qly file onto the window instead.');
    return;
  }
  if (!(await confirmUnsavedWork())) return;
  let overlay = false;
  try {
    const picked = await shell.dialog.open({ multiple: false, filters: [{ name: 'Quillory Project', extensions: ['qly'] }] });
    if (!picked) return;
    const path = typeof picked === 'string' ? picked : (picked.path || picked.file || String(picked));
    showSavingOverlay('Opening your demo');
    overlay = true;
    setSavingStage('Reading and decompressing…', null);
    await yieldToPaint();
    await forgetAppTexts();
    // Held here only until it is handed on, so that it can go once it is parsed.
    const answer = [await shell.core.invoke('load_qly_file', { path })];
    setSavingStage('Loading steps…', null);
    await yieldToPaint();
    let fileSteps = null;
    if (!applyLoadedProjectData(answer.pop(), (s) => { fileSteps = s; })) return;
    currentProjectPath = path;
    projectSavedToFile = true;
    await rememberProjectTextRefs(fileSteps);
    await awaitSidebarThumbnails();
  } catch (err) {
    qlyReportError('Open project failed', err,
      () => showLoadError(typeof err === 'string' ? err : 'Could not open that project file: ' + errorText(err)));
  } finally {
    if (overlay) hideSavingOverlay();
  }
}

async function loadQlyFileObject(file) {
  const shell = desktopShell();
  if (!shell) {
    showLoadError('.qly project files can only be opened in the Quillory desktop app.');
    return;
  }
  showSavingOverlay('Opening your demo');
  setSavingStage('Reading and decompressing…', null);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    await forgetAppTexts();
    const text = await shell.core.invoke('decode_qly_bytes', { bytes: Array.from(bytes) });
    setSavingStage('Loading steps…', null);
    await yieldToPaint();
    let fileSteps = null;
    if (applyLoadedProjectData(text, (s) => { fileSteps = s; })) {
      await rememberProjectTextRefs(fileSteps);
      await awaitSidebarThumbnails();
    }
  } catch (err) {
    qlyReportError('Open project failed', err,
      () => showLoadError(typeof err === 'string' ? err : 'Could not open that project file.'));
  } finally {
    hideSavingOverlay();
  }
}

// A file object of the page; the page does not know where it lives, so the demo gets no file path.
async function loadProjectFile(file) {
  if (!file) return;
  if (!(await confirmUnsavedWork())) return;
  if (/\.qly$/i.test(String(file.name || ''))) {
    loadQlyFileObject(file);
    return;
  }
  file.text().then((text) => {
    if (applyLoadedProjectData(text)) forgetAppTexts();
  }, () => showLoadError('Could not read that file from disk.'));
}

const projectFileInput = document.getElementById('fileInput');
if (projectFileInput) {
  projectFileInput.addEventListener('change', () => {
    const f = projectFileInput.files && projectFileInput.files[0];
    loadProjectFile(f);
    // The same file can be picked twice in a row.
    projectFileInput.value = '';
  });
}
