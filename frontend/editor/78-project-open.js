// Opening projects: from the open dialog, from a file dropped on the window, and from a capture
// ".json". Every road ends in applyLoadedProjectData, which checks the whole file before it changes
// anything, so a failed open leaves the open demo, its file and its identity as they were.

const isPlainObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

function setInputValue(el, value) {
  if (el) el.value = value;
}

function setInputChecked(el, value) {
  if (el) el.checked = value;
}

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

function applyDemoFontFamily(value) {
  demoFontFamily = value;
  setInputValue(fontFamilyInput, value);
  setInputValue(titlePageFontFamilyInput, value);
  setInputValue(completionStepFontFamilyInput, value);
  document.documentElement.style.setProperty('--demo-font', qlyFontStack(value, 'Inter'));
}

function ownChecklist(src) {
  const c = qlyOwnFields(src);
  if (Array.isArray(c.items)) c.items = c.items.map((item) => (isPlainObject(item) ? qlyOwnFields(item) : item));
  return c;
}

// The settings of a project file, each only when the file holds a value of the right type.
function applyProjectSettings(data) {
  if (isPlainObject(data.titlePage)) titlePage = qlyOwnFields(data.titlePage);
  if (isPlainObject(data.completionStep)) completionStep = qlyOwnFields(data.completionStep);
  if (typeof data.demoFontFamily === 'string') applyDemoFontFamily(data.demoFontFamily);
  if (isPlainObject(data.checklist)) checklist = ownChecklist(data.checklist);

  if (typeof data.brandingEnabled === 'boolean') {
    brandingEnabled = data.brandingEnabled;
    setInputChecked(brandingEnabledToggle, brandingEnabled);
  }
  if (typeof data.brandingLogo === 'string') brandingLogo = qlySafeBrandingLogo(data.brandingLogo);
  if (typeof data.brandingText === 'string') {
    brandingText = data.brandingText;
    setInputValue(brandingTextInput, brandingText);
  }
  if (typeof data.brandingLogoHeight === 'number') brandingLogoHeight = data.brandingLogoHeight;
  if (typeof data.brandingTextSize === 'number') brandingTextSize = data.brandingTextSize;
  if (typeof data.brandingTextColor === 'string') brandingTextColor = data.brandingTextColor;
  callIfDefined('refreshBrandingUI');

  if (typeof data.showStepCounter === 'boolean') {
    showStepCounter = data.showStepCounter;
    setInputChecked(showStepCounterToggle, showStepCounter);
  }
  // Never what the previous project left: indexing is off unless this file turns it on.
  demoIndexable = typeof data.demoIndexable === 'boolean' ? data.demoIndexable : false;
  callIfDefined('syncIndexableUI');
  if (typeof data.showBackNextButtons === 'boolean') {
    showBackNextButtons = data.showBackNextButtons;
    setInputChecked(showBackNextToggle, showBackNextButtons);
  }
  if (typeof data.showProgressBar === 'boolean') {
    showProgressBar = data.showProgressBar;
    setInputChecked(showProgressBarToggle, showProgressBar);
  }

  const speed = data.scrollSpeed === 'slow' || data.scrollSpeed === 'fast' ? data.scrollSpeed : 'medium';
  scrollSpeed = speed;
  setInputValue(scrollSpeedInput, speed);

  if (typeof data.navBackTextColor === 'string') navBackTextColor = data.navBackTextColor;
  if (typeof data.navBackBgColor === 'string') navBackBgColor = data.navBackBgColor;
  if (typeof data.navBackBorderColor === 'string') navBackBorderColor = data.navBackBorderColor;
  if (typeof data.navBackFilled === 'boolean') navBackFilled = data.navBackFilled;
  // The earlier default Back look, never touched by the author, becomes today's default.
  if (navBackTextColor === '#2563eb' && navBackBgColor === '#eff4ff' && navBackBorderColor === '#2563eb' &&
      navBackFilled === false) {
    navBackTextColor = '#1f2937';
    navBackBgColor = '#ffffff';
    navBackBorderColor = '#d8dce2';
    navBackFilled = true;
  }
  setInputValue(navBackTextColorInput, navBackTextColor);
  setInputValue(navBackBgColorInput, navBackBgColor);
  setInputValue(navBackBorderColorInput, navBackBorderColor);
  setInputChecked(navBackFilledInput, navBackFilled);

  if (typeof data.navNextTextColor === 'string') navNextTextColor = data.navNextTextColor;
  if (typeof data.navNextBgColor === 'string') navNextBgColor = data.navNextBgColor;
  if (typeof data.navNextBorderColor === 'string') navNextBorderColor = data.navNextBorderColor;
  if (typeof data.navNextFilled === 'boolean') navNextFilled = data.navNextFilled;
  if (typeof data.progressBarColor === 'string') progressBarColor = data.progressBarColor;
  setInputValue(navNextTextColorInput, navNextTextColor);
  setInputValue(navNextBgColorInput, navNextBgColor);
  setInputValue(navNextBorderColorInput, navNextBorderColor);
  setInputChecked(navNextFilledInput, navNextFilled);
  setInputValue(progressBarColorInput, progressBarColor);

  // Before the steps: a step saved without its own sizes takes these.
  if (typeof data.navFontSize === 'number') {
    navFontSize = clampFontSize(data.navFontSize, 15, null);
    setInputValue(navFontSizeInput, navFontSize);
  }
  if (typeof data.counterFontSize === 'number') {
    counterFontSize = clampFontSize(data.counterFontSize, 15, null);
    setInputValue(counterFontSizeInput, counterFontSize);
  }
  return speed;
}

// Applies project or capture JSON text. Returns true when the demo was replaced; every failure is
// reported in the load banner and leaves the editor as it was.
function applyLoadedProjectData(jsonText) {
  let data;
  let stepsIn;
  try {
    data = JSON.parse(jsonText);
    if (!isPlainObject(data)) throw new Error('it does not hold a demo');
    stepsIn = Array.isArray(data.steps) ? data.steps : [];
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
    const speed = applyProjectSettings(data);
    applyCapturedSteps(stepsIn);
    // The step replacement cleared the identity and the glide speed; the file's come back now.
    if (typeof data.publishedDemoId === 'string') publishedDemoId = data.publishedDemoId;
    if (typeof data.lastPublishedSignature === 'string') lastPublishedSignature = data.lastPublishedSignature;
    if (typeof data.localProjectId === 'string') localProjectId = data.localProjectId;
    if (typeof data.projectName === 'string') projectName = data.projectName;
    scrollSpeed = speed;
    setInputValue(scrollSpeedInput, speed);
    // Until it is saved, the opened demo has no file of its own; the dialog road sets the path after.
    projectSavedToFile = false;
    unsavedChanges = false;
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
    const text = await shell.core.invoke('load_qly_file', { path });
    setSavingStage('Loading steps…', null);
    await yieldToPaint();
    if (!applyLoadedProjectData(text)) return;
    currentProjectPath = path;
    projectSavedToFile = true;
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
    const text = await shell.core.invoke('decode_qly_bytes', { bytes: Array.from(bytes) });
    setSavingStage('Loading steps…', null);
    await yieldToPaint();
    if (applyLoadedProjectData(text)) await awaitSidebarThumbnails();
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
  file.text().then((text) => applyLoadedProjectData(text), () => showLoadError('Could not read that file from disk.'));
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
