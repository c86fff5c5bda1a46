// Saving and opening projects in Chromium with a fake shell: the Save Demo button and its dialog,
// a failed native save (reported, nothing downloaded), the open migrations, all-or-nothing opens
// (bad JSON, no usable step: demo, path and identity untouched), drops and the drop overlay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, snapshotHtml } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

const openEditor = (t, answers = {}, { shell = true } = {}) =>
  openEditorPage(editor, t, { shell: shell && answers, prepare: (page) => {
    page.downloads = [];
    page.on('download', (d) => page.downloads.push(d.suggestedFilename()));
  } });

const calls = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c), cmd);
const banner = (page) => page.evaluate(() => {
  const b = document.getElementById('loadErrorBanner');
  return b && b.style.display !== 'none' ? b.textContent : '';
});
const waitBanner = (page, re) => page.waitForFunction((src) => {
  const b = document.getElementById('loadErrorBanner');
  return b && b.style.display !== 'none' && new RegExp(src).test(b.textContent);
}, re.source);

const state = (page) => page.evaluate(() => ({
  n: steps.length, first: steps[0] && steps[0].tooltip, currentProjectPath, publishedDemoId, projectName,
  lastPublishedSignature, localProjectId, projectSavedToFile, scrollSpeed, navFontSize, counterFontSize,
  demoIndexable, brandingLogo, navBack: [navBackTextColor, navBackBgColor, navBackBorderColor, navBackFilled],
  titlePage: titlePage.title, overlay: document.getElementById('savingModal').classList.contains('open'),
}));

test('Save Demo: dialog first, ".qly" added, the text saved, path and saved flag set; cancel writes nothing', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|save': '/home/u/My demo', save_qly_file: null });
  // Two steps share one page of more than 5000 characters: it is saved once, as an asset.
  const big = snapshotHtml(1, 6000);
  await page.evaluate((s) => { applyCapturedSteps(s); projectName = 'Demo'; }, makeSteps(3, (i) => (i < 2 ? { html: big } : {})));
  await page.click('#fileMenuBtn').catch(() => {});
  await page.evaluate(() => saveProjectBtn.click());
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'save_qly_file'));
  await page.waitForFunction(() => !saveProjectBtn.disabled);
  const [dlg] = await calls(page, 'plugin:dialog|save');
  assert.match(dlg.args.options.defaultPath, /^quillory-project-\d+\.qly$/);
  assert.deepEqual(dlg.args.options.filters, [{ name: 'Quillory Project', extensions: ['qly'] }]);
  const [save] = await calls(page, 'save_qly_file');
  assert.equal(save.args.path, '/home/u/My demo.qly');
  const saved = JSON.parse(save.written);
  assert.equal(saved.steps.length, 3);
  assert.deepEqual(Object.values(saved.assets), [big]);
  assert.equal(saved.steps[0].html, '@@A0@@');
  assert.equal(saved.projectName, 'Demo');
  const s = await state(page);
  assert.equal(s.currentProjectPath, '/home/u/My demo.qly');
  assert.equal(s.projectSavedToFile, true);
  assert.equal(s.overlay, false);
  assert.equal(await page.textContent('#saveProjectBtn .fm-text'), 'Save Demo (.qly)');

  // The saved text opens to the same demo.
  const back = await page.evaluate((text) => {
    const before = JSON.stringify(steps);
    applyLoadedProjectData(text);
    return before === JSON.stringify(steps);
  }, save.written);
  assert.equal(back, true);

  // Cancel: no overlay, nothing serialised or written, the button as it was.
  await page.evaluate(() => { window.__fakeShell.answers['plugin:dialog|save'] = null; window.__fakeShell.calls.length = 0; });
  await page.evaluate(() => saveProjectBtn.click());
  // Only the dialog: the connection checks of other sections may call the shell meanwhile.
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'plugin:dialog|save') &&
    !saveProjectBtn.disabled);
  assert.deepEqual((await calls(page, 'save_qly_file')).length, 0);
  assert.equal(await page.textContent('#saveProjectBtn .fm-text'), 'Save Demo (.qly)');
});

test('a failed native save is reported and downloads nothing; the demo stays unsaved', async (t) => {
  // [the app's rejection, the banner]; "Out of memory" is the bridge's rejection when the window
  // cannot hold the request.
  const cases = [
    ['Could not write file: Permission denied', /^Could not save this project: Could not write file: Permission denied$/],
    ['Out of memory', /^Could not save this project: This demo is too large for the memory this computer can give it\. Split it/],
  ];
  for (const [reject, banner] of cases) {
    const page = await openEditor(t, { 'plugin:dialog|save': '/ro/demo.qly', save_qly_file: { reject } });
    await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
    await page.evaluate(() => saveProjectBtn.click());
    await waitBanner(page, banner);
    await page.waitForFunction(() => !saveProjectBtn.disabled);
    const s = await state(page);
    assert.equal(s.currentProjectPath, null, reject);
    assert.equal(s.projectSavedToFile, false, reject);
    assert.equal(s.overlay, false, reject);
    assert.equal(s.n, 2, reject);
    assert.deepEqual(page.downloads, [], reject);
  }
});

test('outside the desktop app a save downloads the JSON text', async (t) => {
  const page = await openEditor(t, {}, { shell: false });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(1));
  const dl = page.waitForEvent('download');
  await page.evaluate(() => saveProjectBtn.click());
  assert.match((await dl).suggestedFilename(), /^quillory-project-\d+\.json$/);
});

// A project file of one step and the given fields.
const project = (fields) => JSON.stringify(Object.assign({ steps: makeSteps(1), titlePage: { title: 'T' }, checklist: {} }, fields));

test('opening: migrations of old values, identity from the file, indexing never inherited', async (t) => {
  const page = await openEditor(t);
  // [what, file fields, expected subset of the state]
  const cases = [
    ['font sizes above 32', { navFontSize: 40, counterFontSize: 40 }, { navFontSize: 32, counterFontSize: 32 }],
    ['font sizes below 8', { navFontSize: 3, counterFontSize: 3 }, { navFontSize: 8, counterFontSize: 8 }],
    ['old Back look', { navBackTextColor: '#2563eb', navBackBgColor: '#eff4ff', navBackBorderColor: '#2563eb', navBackFilled: false },
      { navBack: ['#1f2937', '#ffffff', '#d8dce2', true] }],
    ['an author\'s Back look is kept', { navBackTextColor: '#2563eb', navBackBgColor: '#eff4ff', navBackBorderColor: '#2563eb', navBackFilled: true },
      { navBack: ['#2563eb', '#eff4ff', '#2563eb', true] }],
    ['fast stays fast', { scrollSpeed: 'fast' }, { scrollSpeed: 'fast' }],
    ['unknown speed is medium', { scrollSpeed: 'turbo' }, { scrollSpeed: 'medium' }],
    ['web address logo dropped', { brandingLogo: 'http://evil.example/logo.png' }, { brandingLogo: '' }],
    ['image data logo kept', { brandingLogo: 'data:image/png;base64,AAAA' }, { brandingLogo: 'data:image/png;base64,AAAA' }],
    ['no demoIndexable after one with it', { }, { demoIndexable: false }],
    ['identity comes back', { publishedDemoId: 'd9', lastPublishedSignature: 's9', projectName: 'N', localProjectId: 'l9' },
      { publishedDemoId: 'd9', lastPublishedSignature: 's9', projectName: 'N', localProjectId: 'l9' }],
  ];
  for (const [what, fields, want] of cases) {
    await page.evaluate(() => { demoIndexable = true; });
    const applied = await page.evaluate((text) => applyLoadedProjectData(text), project(fields));
    assert.equal(applied, true, what);
    const s = await state(page);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(s[k], v, `${what}: ${k}`);
  }
  // The settings inputs follow the values.
  assert.deepEqual(await page.evaluate(() => [navFontSizeInput.value, scrollSpeedInput.value, navBackBgColorInput.value]),
    ['8', 'medium', '#eff4ff']);

  // A raw capture opens in click order, as a new demo with no identity and medium speed.
  const raw = makeSteps(4, (i) => ({ timestamp: [300, 100, 200, undefined][i] }));
  await page.evaluate((text) => applyLoadedProjectData(text), JSON.stringify({ steps: raw }));
  const order = await page.evaluate(() => steps.map((s) => s.timestamp === undefined ? 'none' : s.timestamp));
  assert.deepEqual(order, ['none', 100, 200, 300]);
  const s = await state(page);
  assert.equal(s.publishedDemoId, null);
  assert.equal(s.projectName, '');
  // A project keeps its saved order whatever the times say.
  await page.evaluate((text) => applyLoadedProjectData(text), project({ steps: raw }));
  assert.deepEqual(await page.evaluate(() => steps.map((s) => s.timestamp || 'none')), [300, 100, 200, 'none']);
});

test('a failed open changes nothing: bad JSON and a file without usable steps, path and identity included', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|open': '/p/other.qly', load_qly_file: '{"steps": [' });
  await page.evaluate((s) => {
    applyCapturedSteps(s);
    currentProjectPath = '/p/open.qly'; publishedDemoId = 'pub'; projectName = 'Open one'; projectSavedToFile = true;
    titlePage = Object.assign({}, titlePage, { title: 'Kept' }); navFontSize = 20;
  }, makeSteps(2));
  const before = await state(page);
  await page.evaluate(() => openProjectAs());
  assert.match(await banner(page), /^Could not parse that file: /);
  assert.deepEqual(await state(page), before);

  const bad = [
    ['no usable step', project({ steps: [{ html: '' }], titlePage: { title: 'New' }, navFontSize: 9, publishedDemoId: 'x' }),
      /^All 1 step\(s\) in that capture were missing required data/],
    ['no steps at all', project({ steps: [], projectName: 'X' }), /^That capture had no steps in it at all/],
    ['null', 'null', /^Could not parse that file: /],
  ];
  for (const [what, text, re] of bad) {
    await page.evaluate((x) => { window.__fakeShell.answers.load_qly_file = x; }, text);
    await page.evaluate(() => openProjectAs());
    assert.match(await banner(page), re, what);
    assert.deepEqual(await state(page), before, what);
  }

  // A command's own message is shown unchanged.
  await page.evaluate(() => { window.__fakeShell.answers.load_qly_file = { reject: "That doesn't look like a Quillory project file." }; });
  await page.evaluate(() => openProjectAs());
  assert.equal(await banner(page), "That doesn't look like a Quillory project file.");
  assert.deepEqual(await state(page), before);

  // A good file through the dialog: the demo, its path and its identity change together.
  await page.evaluate((x) => { window.__fakeShell.answers.load_qly_file = x; }, project({ publishedDemoId: 'new' }));
  await page.evaluate(() => openProjectAs());
  const s = await state(page);
  assert.equal(s.currentProjectPath, '/p/other.qly');
  assert.equal(s.publishedDemoId, 'new');
  assert.equal(s.projectName, '');
  assert.equal(s.titlePage, 'T');
  assert.equal(s.overlay, false);
});

// Dispatches a drag event on the window with the given files or text; true when the page cancelled it.
const dragEvent = (page, type, files, text) => page.evaluate(([type, files, text]) => {
  const dt = new DataTransfer();
  for (const f of files) dt.items.add(new File([f.body], f.name));
  if (text) dt.setData('text/plain', text);
  return !document.body.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
}, [type, files, text]);
const overlayShown = (page) => page.evaluate(() => getComputedStyle(document.getElementById('projectDropOverlay')).display === 'flex');

test('drops: the overlay follows file drags and the shell\'s file-drag event; each kind of file goes its way', async (t) => {
  const page = await openEditor(t, { decode_qly_bytes: project({ projectName: 'Dropped' }) });
  const f = [{ name: 'a.json', body: '{}' }];
  // Cancelled, as dragover is: the web view takes an uncancelled dragenter as no drop here, and a
  // release right after it would be refused.
  assert.equal(await dragEvent(page, 'dragenter', f), true);
  assert.equal(await overlayShown(page), true);
  assert.equal(await page.textContent('#projectDropOverlay'), 'Drop a project .qly or capture .json file to load it');
  await dragEvent(page, 'dragenter', f);
  await dragEvent(page, 'dragleave', f);
  assert.equal(await overlayShown(page), true, 'a child\'s leave is absorbed');
  await dragEvent(page, 'dragleave', f);
  assert.equal(await overlayShown(page), false);
  await dragEvent(page, 'dragenter', [], 'just text');
  assert.equal(await overlayShown(page), false, 'text drags show nothing');
  await page.evaluate(() => window.__fakeShell.emit('file-drag', { active: true }));
  assert.equal(await overlayShown(page), true, 'the shell saw a file drag enter');
  await page.evaluate(() => window.__fakeShell.emit('file-drag', { active: false }));
  assert.equal(await overlayShown(page), false);

  await dragEvent(page, 'drop', [{ name: 'notes.txt', body: 'x' }]);
  assert.equal(await banner(page), "That doesn't look like a project file. Expected a .qly or .json file.");

  await dragEvent(page, 'drop', [{ name: 'capture.json', body: JSON.stringify({ steps: makeSteps(3) }) }]);
  await page.waitForFunction(() => steps.length === 3);

  await dragEvent(page, 'drop', [{ name: 'bad.json', body: '{oops' }]);
  await waitBanner(page, /^Could not parse that file: /);
  assert.equal(await page.evaluate(() => steps.length), 3);

  await page.evaluate(() => { currentProjectPath = '/p/was.qly'; projectSavedToFile = true; });
  await dragEvent(page, 'drop', [{ name: 'DEMO.QLY', body: 'QLYP\u0001' }]);
  // The opening overlay stays up until the sidebar's thumbnails are in.
  await page.waitForFunction(() => projectName === 'Dropped' && !savingModal.classList.contains('open'));
  const [dec] = await calls(page, 'decode_qly_bytes');
  assert.deepEqual(dec.args.bytes, [81, 76, 89, 80, 1]);
  const s = await state(page);
  assert.equal(s.currentProjectPath, null, 'a dropped file gives the demo no path');
  assert.equal(s.projectSavedToFile, false, 'so the save reminder shows again');
  assert.equal(s.overlay, false);
});

test('outside the desktop app: no dialog open and no .qly decoding, with the messages that say so', async (t) => {
  const page = await openEditor(t, {}, { shell: false });
  await page.evaluate(() => openProjectAs());
  assert.equal(await banner(page), 'Open Project is only available in the desktop app. Drag a .qly file onto the window instead.');
  await dragEvent(page, 'drop', [{ name: 'x.qly', body: 'QLYP' }]);
  assert.equal(await banner(page), '.qly project files can only be opened in the Quillory desktop app.');
});
