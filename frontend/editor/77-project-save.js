// The project record and saving. A project is written only when the user asks: the place is chosen
// first, then the record is serialised step by step (with the asset table and the thumbnails, since
// it reopens in the editor) and handed to the native save, which compresses, encrypts and writes it.
// Uses: shared/06-report shared/20-values editor/10-state editor/12-steps editor/15-shell editor/16-dialogs
// Uses: editor/75-text-refs editor/76-assets

// The shell's dialogs and command invocation, or null outside the desktop app.
function desktopShell() {
  const shell = window.__QUILLORY__;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function' || !shell.dialog) return null;
  return shell;
}

// Members in the order the file keeps them; `steps` is the editor's own array.
function buildProjectData() {
  return Object.fromEntries(DEMO_RECORD.filter((row) => row.saved).map((row) => [row.name, row.get()]));
}

// Longest stretch of work between two paints while serialising: a yield per step would cost a
// frame per step (seconds on a long demo) without showing anything more.
const SERIALISE_SLICE_MS = 40;

// The record's members other than the steps, in their order.
function projectRestMembers(data) {
  const rest = Object.assign({}, data);
  delete rest.steps;
  return rest;
}

// Runs fn for each of n steps with the overlay's "Preparing step" progress, a paint between slices.
async function eachStepWithProgress(n, fn) {
  let sliceStart = Date.now();
  for (let i = 0; i < n; i++) {
    fn(i);
    setSavingStage('Preparing step ' + (i + 1) + ' of ' + n, (i + 1) / n * 100);
    if (Date.now() - sliceStart >= SERIALISE_SLICE_MS || i === n - 1) {
      await yieldToPaint();
      sliceStart = Date.now();
    }
  }
}

async function serializeProjectWithProgress() {
  const data = buildProjectData();
  const rest = projectRestMembers(data);
  // One pass before the first yield: the content is fixed at this moment.
  const dd = deduplicateStepsForExport(Array.isArray(data.steps) ? data.steps : [], true);
  const n = dd.steps.length;
  let chunks = ['{"steps":['];
  await eachStepWithProgress(n, (i) => {
    if (i) chunks.push(',');
    chunks.push(JSON.stringify(dd.steps[i]));
    dd.steps[i] = null;
  });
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

// The project as the app's writer takes it, with the same progress as serialising; the steps are
// fixed at this moment. Null outside the app or when a text cannot go this way.
async function projectDemoDocument() {
  if (!desktopShell()) return null;
  const data = buildProjectData();
  // Own-field copies: a text changed in place while the pass yields is not in this save.
  const list = (Array.isArray(data.steps) ? data.steps : []).map((s) => (s && typeof s === 'object' ? qlyOwnFields(s) : s));
  const rest = JSON.stringify(projectRestMembers(data));
  const out = [];
  await eachStepWithProgress(list.length, (i) => {
    if (out.length === i) {
      const entry = demoDocumentStep(list[i], true);
      if (entry) out.push(entry);
    }
    list[i] = null;
  });
  return out.length === list.length ? { steps: out, rest } : null;
}

// Writes the project into the file at `path` through the app: large texts it holds by reference,
// the whole text when a text cannot go that way. `stage` is what the overlay shows meanwhile.
async function writeProjectFile(path, stage) {
  const demo = await projectDemoDocument();
  const json = demo ? null : await serializeProjectWithProgress();
  setSavingStage(stage, null);
  await yieldToPaint();
  if (demo) await invokeWithDemoDocument('save_qly_file', { path }, demo);
  else await nativeInvoke('save_qly_file', { path, json });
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
    if (path) {
      await writeProjectFile(path, 'Compressing and saving…');
      projectSavedToFile = true;
      currentProjectPath = path;
      unsavedChanges = false;
      return path;
    }
    const text = await serializeProjectWithProgress();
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
