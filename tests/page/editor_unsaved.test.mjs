// Unsaved work and what leaves the editor, in Chromium with a fake shell: the shell's close request,
// Open and drops ask before unsaved work is thrown away; password values and "__proto__" keys of
// outside records never reach a saved project.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, makeStep } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

const openEditor = (t, answers = {}) => openEditorPage(editor, t, { shell: answers });
const count = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).length, cmd);
const askClose = (page) => page.evaluate(() => window.__fakeShell.emit('close-requested', null));
const questions = (page) => page.evaluate(() => document.querySelectorAll('[data-question-dialog]').length);
const waitQuestion = (page) => page.waitForSelector('#unsavedSave');
// The page's answer to a click runs in promise callbacks; one round trip through the page lets them finish.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

const dropFile = (page, name, body) => page.evaluate(([name, body]) => {
  const dt = new DataTransfer();
  dt.items.add(new File([body], name));
  document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
}, [name, body]);
const capture = (n) => JSON.stringify({ steps: makeSteps(n) });

test('closing: nothing unsaved closes at once; unsaved work asks, and only Don\'t Save closes', async (t) => {
  const page = await openEditor(t);
  await askClose(page);
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'close_window'));

  // An opened demo is saved work.
  await dropFile(page, 'capture.json', capture(2));
  await page.waitForFunction(() => steps.length === 2);
  await askClose(page);
  await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.cmd === 'close_window').length === 2);
  assert.equal(await questions(page), 0);

  // An edit: the next request asks; Cancel, Escape and the backdrop keep the window.
  await page.evaluate(() => deleteStep(1));
  for (const how of ['cancel', 'escape', 'backdrop']) {
    await askClose(page);
    await waitQuestion(page);
    assert.equal(await page.textContent('[data-question-dialog] .modal-header strong'), 'Save changes to this demo?');
    if (how === 'cancel') await page.click('#unsavedCancel');
    else if (how === 'escape') await page.keyboard.press('Escape');
    else await page.mouse.click(5, 5);
    await settle(page);
    assert.equal(await questions(page), 0, how);
    assert.equal(await count(page, 'close_window'), 2, how);
  }
  // A second request while the question is open asks nothing more.
  await askClose(page);
  await waitQuestion(page);
  await askClose(page);
  await settle(page);
  assert.equal(await questions(page), 1);
  await page.click('#unsavedDiscard');
  await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.cmd === 'close_window').length === 3);
  assert.equal(await page.evaluate(() => steps.length), 1, 'nothing was saved or changed');
});

test('Save in the question saves through the save dialog first; a cancelled save keeps the window', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|save': null, save_qly_file: null });
  // A step recorded live is unsaved work.
  await page.evaluate((s) => window.__fakeShell.emit('capture-step-received', s), makeStep(1));
  await page.waitForFunction(() => steps.length === 1);
  await askClose(page);
  await waitQuestion(page);
  await page.click('#unsavedSave');
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'plugin:dialog|save') && !saveProjectBtn.disabled);
  await settle(page);
  assert.equal(await count(page, 'close_window'), 0);
  assert.equal(await count(page, 'save_qly_file'), 0);

  await page.evaluate(() => { window.__fakeShell.answers['plugin:dialog|save'] = '/home/u/demo.qly'; });
  await askClose(page);
  await waitQuestion(page);
  await page.click('#unsavedSave');
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'close_window'));
  const order = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.cmd)
    .filter((c) => c === 'save_qly_file' || c === 'close_window'));
  assert.deepEqual(order, ['save_qly_file', 'close_window']);

  // Saved: the next request closes without a question.
  await askClose(page);
  await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.cmd === 'close_window').length === 2);
  assert.equal(await questions(page), 0);
});

test('Open and a drop over unsaved work ask first: Cancel keeps the demo, Don\'t Save opens the file', async (t) => {
  const opened = JSON.stringify({ steps: makeSteps(3), titlePage: { title: 'Opened' }, checklist: {} });
  const page = await openEditor(t, { 'plugin:dialog|open': '/p/a.qly', load_qly_file: opened });
  await page.evaluate((s) => { applyCapturedSteps(s); deleteStep(1); }, makeSteps(2));

  page.evaluate(() => openProjectAs());
  await waitQuestion(page);
  await page.click('#unsavedCancel');
  await settle(page);
  assert.equal(await count(page, 'plugin:dialog|open'), 0, 'cancelled before the file dialog');
  assert.equal(await page.evaluate(() => steps.length), 1);

  page.evaluate(() => openProjectAs());
  await waitQuestion(page);
  await page.click('#unsavedDiscard');
  await page.waitForFunction(() => steps.length === 3 && !savingModal.classList.contains('open'));
  // The opened demo is saved work: the next open asks nothing.
  await page.evaluate(() => openProjectAs());
  assert.equal(await count(page, 'plugin:dialog|open'), 2);
  assert.equal(await questions(page), 0);

  await page.evaluate(() => deleteStep(0));
  await dropFile(page, 'capture.json', capture(4));
  await waitQuestion(page);
  await page.click('#unsavedCancel');
  await settle(page);
  assert.equal(await page.evaluate(() => steps.length), 2);
  await dropFile(page, 'capture.json', capture(4));
  await waitQuestion(page);
  await page.click('#unsavedDiscard');
  await page.waitForFunction(() => steps.length === 4);
});

test('a password typed while recording reaches no save, from a live step or from an opened file', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|save': '/home/u/demo.qly', save_qly_file: null });
  const withField = (i, field) => makeStep(i, { html: '<body><form>' + field + '<input type="text" value="name-' + i +
    '"></form></body>' });
  const file = JSON.stringify({ steps: [withField(1, "<INPUT value='s3cret-open' TYPE=Password>")], titlePage: {}, checklist: {} });
  await dropFile(page, 'project.json', file);
  await page.waitForFunction(() => steps.length === 1);
  await page.evaluate((s) => window.__fakeShell.emit('capture-step-received', s),
    withField(2, '<input id="pw" type="password" value="s3cret-live">'));
  await page.waitForFunction(() => steps.length === 2);
  await page.evaluate(() => saveProjectBtn.click());
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'save_qly_file'));
  const saved = await page.evaluate(() => window.__fakeShell.calls.find((c) => c.cmd === 'save_qly_file').written);
  assert.doesNotMatch(saved, /s3cret/);
  assert.match(saved, /TYPE=Password>/);
  assert.match(saved, /<input id=\\"pw\\" type=\\"password\\">/);
  assert.match(saved, /name-1.*name-2/, 'other fields keep their values');
});

test('an opened file\'s "__proto__" keys are dropped: nothing inherited shows, nothing of them is saved', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|save': '/home/u/demo.qly', save_qly_file: null });
  const own = makeStep(1);
  delete own.title;
  const step = JSON.stringify(own).replace(/^\{/, '{"__proto__":{"title":"Inherited page","tooltip":"x"},');
  const file = '{"steps":[' + step + '],' +
    '"titlePage":{"__proto__":{"enabled":true},"title":"T"},' +
    '"completionStep":{"__proto__":{"enabled":true},"title":"C"},' +
    '"checklist":{"__proto__":{"enabled":true},"items":[{"__proto__":{"text":"inherited"},"id":"ci_1","text":"own","stepIndex":null}]}}';
  await dropFile(page, 'project.json', file);
  await page.waitForFunction(() => steps.length === 1);
  const seen = await page.evaluate(() => ({
    label: stepList.textContent.includes('Inherited page'),
    protos: [steps[0], titlePage, completionStep, checklist, checklist.items[0]]
      .every((r) => Object.getPrototypeOf(r) === Object.prototype && !Object.hasOwn(r, '__proto__')),
    title: titlePage.title, item: checklist.items[0].text,
  }));
  assert.deepEqual(seen, { label: false, protos: true, title: 'T', item: 'own' });
  await page.evaluate(() => saveProjectBtn.click());
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'save_qly_file'));
  const saved = await page.evaluate(() => window.__fakeShell.calls.find((c) => c.cmd === 'save_qly_file').written);
  assert.doesNotMatch(saved, /__proto__|Inherited|inherited/);
});

test('a publish\'s new link is unsaved work until the project file holds it', async (t) => {
  const page = await openEditorPage(editor, t, { ownContext: true, shell: {
    account_credentials: { licenseKey: 'lk', fingerprint: 'fp', deviceId: 'dev' }, keep_payload: 'kept-1',
    publish_demo: { url: 'https://demos.test/d1/', demo_id: 'd1' }, save_qly_file: null } });
  await page.evaluate((s) => { applyCapturedSteps(s); refreshPublishAvailability(); }, makeSteps(2));
  const publish = async (finish) => {
    await page.click('#publishBtn');
    await page.click('#publishToCloudMenuBtn');
    await finish();
    await page.locator('#publishResultUrl').waitFor();
    await page.evaluate(() => document.querySelectorAll('.modal-backdrop.open:not(#savingModal)').forEach((d) => d.remove()));
  };
  // No project file: the link lives only in the editor.
  await publish(async () => {
    await page.locator('#nameDemoInput').fill('Tour');
    await page.locator('#nameDemoInput').press('Enter');
  });
  await askClose(page);
  await waitQuestion(page);
  await page.click('#unsavedCancel');

  // With a project file the publish writes the link (and the rest of the demo) into it.
  await page.evaluate(() => { currentProjectPath = '/p/demo.qly'; checklist.enabled = true; });
  await publish(async () => {
    await page.locator('#replaceExistingBtn').waitFor();
    await page.keyboard.press('Enter');
  });
  assert.equal(await count(page, 'save_qly_file'), 1);
  await askClose(page);
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'close_window'));
  assert.equal(await questions(page), 0);
});
