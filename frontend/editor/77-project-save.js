// The project record and saving. A project is written only when the user asks: the place is chosen
// first, then the record is serialised step by step (with the asset table and the thumbnails, since
// it reopens in the editor) and handed to the native save, which compresses, encrypts and writes it.

// The shell's dialogs and command invocation, or null outside the desktop app.
function desktopShell() {
  const shell = window.__QUILLORY__;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function' || !shell.dialog) return null;
  return shell;
}

// Members in the order the file keeps them; `steps` is the editor's own array.
function buildProjectData() {
  return {
    brandingEnabled,
    brandingLogo,
    brandingText,
    brandingLogoHeight,
    brandingTextSize,
    brandingTextColor,
    steps,
    titlePage,
    completionStep,
    demoFontFamily,
    checklist,
    showStepCounter,
    showBackNextButtons,
    showProgressBar,
    scrollSpeed,
    navBackTextColor,
    navBackBgColor,
    navBackBorderColor,
    navBackFilled,
    navNextTextColor,
    navNextBgColor,
    navNextBorderColor,
    navNextFilled,
    progressBarColor,
    navFontSize,
    counterFontSize,
    demoIndexable,
    publishedDemoId,
    localProjectId,
    projectName,
    lastPublishedSignature,
  };
}

// Longest stretch of work between two paints while serialising: a yield per step would cost a
// frame per step (seconds on a long demo) without showing anything more.
const SERIALISE_SLICE_MS = 40;

async function serializeProjectWithProgress() {
  const data = buildProjectData();
  const rest = Object.assign({}, data);
  delete rest.steps;
  // One pass before the first yield: the content is fixed at this moment.
  const dd = deduplicateStepsForExport(Array.isArray(data.steps) ? data.steps : [], true);
  const n = dd.steps.length;
  let chunks = ['{"steps":['];
  let sliceStart = Date.now();
  for (let i = 0; i < n; i++) {
    if (i) chunks.push(',');
    chunks.push(JSON.stringify(dd.steps[i]));
    dd.steps[i] = null;
    setSavingStage('Preparing step ' + (i + 1) + ' of ' + n, (i + 1) / n * 100);
    if (Date.now() - sliceStart >= SERIALISE_SLICE_MS || i === n - 1) {
      await yieldToPaint();
      sliceStart = Date.now();
    }
  }
  chunks.push(']');
  const keys = Object.keys(dd.assets);
  if (keys.length) {
    chunks.push(',"assets":{');
    keys.forEach((k, j) => {
      if (j) chunks.push(',');
      chunks.push(JSON.stringify(k) + ':' + JSON.stringify(dd.assets[k]));
    });
    chunks.push('}');
  }
  const restJson = JSON.stringify(rest);
  if (restJson.length > 2) chunks.push(',' + restJson.slice(1, -1));
  chunks.push('}');
  let text;
  try {
    text = chunks.join('');
  } catch (e) {
    const total = chunks.reduce((sum, c) => sum + c.length, 0);
    chunks.length = 0;
    chunks = null;
    throw new Error('This demo is too large to save in one file (' + n + ' steps, roughly ' +
      Math.round(total / 1048576) + ' MB even after removing repeated content). Split it into two shorter demos, ' +
      'or remove a few of the heaviest steps.', { cause: e });
  }
  chunks.length = 0;
  chunks = null;
  console.log('[Quillory] Project serialised: ' + n + ' steps, ' + keys.length + ' shared assets, ' +
    (text.length / 1048576).toFixed(1) + ' MB.');
  return text;
}

// The open dialog and drops look for ".qly", so a name typed without it gets it.
function withQlyExtension(path) {
  return /\.qly$/i.test(path) ? path : path + '.qly';
}

// Outside the desktop app the only way out is a download of the project's JSON text.
function downloadProjectJson(text) {
  const blob = new Blob([text], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'quillory-project-' + Date.now() + '.json';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 5000);
}

async function saveProjectAs() {
  const shell = desktopShell();
  let path = null;
  if (shell) {
    // The shell blocks downloads, so in the app a failure is reported, never turned into one.
    const chosen = await shell.dialog.save({
      defaultPath: 'quillory-project-' + Date.now() + '.qly',
      filters: [{ name: 'Quillory Project', extensions: ['qly'] }],
    });
    if (!chosen) return null;
    path = withQlyExtension(String(chosen));
  }
  showSavingOverlay();
  try {
    const text = await serializeProjectWithProgress();
    if (path) {
      setSavingStage('Compressing and saving…', null);
      await yieldToPaint();
      await shell.core.invoke('save_qly_file', { path, json: text });
      projectSavedToFile = true;
      currentProjectPath = path;
      unsavedChanges = false;
      return path;
    }
    setSavingStage('Writing file…', null);
    await yieldToPaint();
    downloadProjectJson(text);
    return null;
  } finally {
    hideSavingOverlay();
  }
}

// Resolves to the path written, or null (cancelled, downloaded or failed; a failure is shown).
async function onSaveProjectClick() {
  const label = saveProjectBtn.querySelector('.fm-text') || saveProjectBtn;
  const before = label.textContent;
  saveProjectBtn.disabled = true;
  label.textContent = 'Saving…';
  try {
    return await saveProjectAs();
  } catch (err) {
    qlyReportError('Save failed', err, () => showLoadError('Could not save this project: ' + errorText(err)));
    return null;
  } finally {
    saveProjectBtn.disabled = !steps.length;
    label.textContent = before;
  }
}

if (saveProjectBtn) saveProjectBtn.addEventListener('click', onSaveProjectClick);
