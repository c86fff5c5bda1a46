// Large texts by reference, in Chromium with the fake shell (which keeps texts and writes demo
// documents as the app does): captured and opened steps' texts go back as their references, an
// edited one as text; a reference the app let go of is answered by sending every text whole; New
// Demo and an open release the app's texts; the publish signature is the page's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeStep, snapshotHtml } from '../fixtures/canvas/steps.mjs';

const CREDS = { licenseKey: 'lk', fingerprint: 'fp', deviceId: 'dev' };
const editor = editorPages();

const openEditor = (t, answers) => openEditorPage(editor, t, { ownContext: true, shell: Object.assign({
  'plugin:dialog|save': '/home/u/demo.qly', save_qly_file: null, forget_demo_texts: null }, answers) });

const calls = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c)
  .map((x) => ({ args: x.args, written: x.written })), cmd);
const commands = (page) => page.evaluate(() => window.__fakeShell.calls.map((x) => x.cmd));
const clearCalls = (page) => page.evaluate(() => { window.__fakeShell.calls.length = 0; });
// Each step's html and css as sent: "ref", "text", or "-" when absent.
const sentKinds = (demo) => demo.steps.map((e) => [e.html, e.css].map((v) => (v === undefined ? '-' : typeof v === 'string' ? 'text' : 'ref')));

async function save(page, times = 1) {
  await clearCalls(page);
  await page.evaluate(() => saveProjectBtn.click());
  await page.waitForFunction((n) => window.__fakeShell.calls.filter((c) => c.cmd === 'save_qly_file').length === n &&
    !saveProjectBtn.disabled, times);
  return calls(page, 'save_qly_file');
}

const pageText = (page) => page.evaluate(() => serializeProjectWithProgress());

test('captured steps go back by reference and an edited one as text; a text the app let go of goes whole', async (t) => {
  const page = await openEditor(t);
  // Three steps as the app sends them: each large text kept under a reference named beside it.
  await page.evaluate((list) => {
    for (const s of list) {
      s.qlyTextRefs = { html: window.__fakeShell.putText(s.html), css: window.__fakeShell.putText(s.css) };
      window.__fakeShell.emit('capture-step-received', JSON.stringify(s));
    }
  }, [1, 2, 3].map((i) => makeStep(i, { html: snapshotHtml(i % 2, 20000), css: '.c' + i + '{}' + 'x'.repeat(300), timestamp: i })));
  await page.waitForFunction(() => steps.length === 3);
  assert.equal(await page.evaluate(() => steps.some((s) => 'qlyTextRefs' in s)), false, 'no step keeps the references');
  await page.evaluate(() => { steps[1].html = steps[1].html.replace('Continue', 'Go on'); steps[2].css += 'b{}'; });

  let [sent] = await save(page);
  assert.equal(sent.args.json, undefined);
  assert.deepEqual(sentKinds(sent.args.demo), [['ref', 'ref'], ['text', 'ref'], ['ref', 'text']]);
  assert.equal(sent.written === await pageText(page), true, 'the project text');

  // The app no longer holds the texts: the same request again, every text as text, and the save
  // succeeds; the next save offers no references.
  await page.evaluate(() => window.__fakeShell.texts.clear());
  const [first, again] = await save(page, 2);
  assert.equal(first.written, undefined);
  assert.deepEqual(sentKinds(first.args.demo), [['ref', 'ref'], ['text', 'ref'], ['ref', 'text']]);
  assert.deepEqual(sentKinds(again.args.demo), [['text', 'text'], ['text', 'text'], ['text', 'text']]);
  assert.equal(again.written === await pageText(page), true, 'the project text, sent whole');
  assert.equal(await page.evaluate(() => projectSavedToFile && !document.getElementById('loadErrorBanner')), true);
  [sent] = await save(page);
  assert.deepEqual(sentKinds(sent.args.demo), [['text', 'text'], ['text', 'text'], ['text', 'text']]);

  // New Demo releases the app's texts.
  await clearCalls(page);
  await page.evaluate(() => { steps = []; return newDemoFromMenu(); });
  assert.deepEqual((await commands(page)).filter((c) => c === 'forget_demo_texts'), ['forget_demo_texts']);
});

test('an opened project goes back by reference; the publish signature is the page\'s own', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|open': '/p/demo.qly', account_credentials: CREDS,
    keep_payload: 'kept-1', publish_demo: { url: 'https://demos.test/d1/', demo_id: 'd1' } });
  // The file: four steps, the first two one shared page (saved once, as an asset).
  const shared = snapshotHtml(1, 20000);
  const file = await page.evaluate(async (list) => {
    steps = list;
    const text = await serializeProjectWithProgress();
    steps = [];
    return text;
  }, [1, 2, 3, 4].map((i) => makeStep(i, { html: i > 2 ? snapshotHtml(i, 20000) : shared, css: 'p{color:red}'.repeat(40) })));
  // The app lists each step's texts as expanded; the fourth with a length the page does not have.
  await page.evaluate((text) => {
    window.__fakeShell.answers.load_qly_file = text;
    window.__fakeShell.answers.project_text_refs = () => {
      const data = JSON.parse(text);
      return { steps: data.steps.map((s, i) => {
        const html = rehydrateAssets(s.html, data.assets);
        const css = rehydrateAssets(s.css, data.assets);
        return { html: window.__fakeShell.putText(html), htmlLength: html.length + (i === 3 ? 1 : 0),
          css: window.__fakeShell.putText(css), cssLength: css.length };
      }) };
    };
  }, file);
  await page.evaluate(() => openProjectAs());
  await page.waitForFunction(() => steps.length === 4 && window.__fakeShell.calls.some((c) => c.cmd === 'project_text_refs'));
  const order = (await commands(page)).filter((c) => ['forget_demo_texts', 'load_qly_file', 'project_text_refs'].includes(c));
  assert.deepEqual(order, ['forget_demo_texts', 'load_qly_file', 'project_text_refs']);

  const [sent] = await save(page);
  assert.deepEqual(sentKinds(sent.args.demo), [['ref', 'ref'], ['ref', 'ref'], ['ref', 'ref'], ['text', 'ref']]);
  assert.equal(sent.written === await pageText(page), true, 'the project text');

  // Publish: the payload written by the app, the signature folded on from its accumulators.
  await clearCalls(page);
  await page.evaluate(() => { refreshPublishAvailability(); document.getElementById('publishToCloudMenuBtn').click(); });
  await page.locator('#nameDemoInput').fill('Tour');
  await page.locator('#nameDemoInput').press('Enter');
  await page.locator('#publishResultUrl').waitFor();
  const [kept] = await calls(page, 'keep_payload');
  assert.equal(kept.args.signature, true);
  assert.deepEqual(sentKinds(kept.args.demo), [['ref', 'ref'], ['ref', 'ref'], ['ref', 'ref'], ['text', 'ref']]);
  const signs = await page.evaluate(() => {
    const dd = deduplicateStepsForExport(steps, false);
    return [lastPublishedSignature, payloadSignature([...stepsToJsonChunks(dd.steps), ...assetsToJsonChunks(dd.assets),
      titlePage ? JSON.stringify(titlePage) : 'null', publishSettingsChunk()])];
  });
  assert.equal(signs[0], signs[1]);
  assert.match(signs[0], /-18$/, 'four steps (9 chunks), three assets (7), the title page and the settings');
  // The demo id goes back into the project's file (the one saved above), written from references too.
  const [back] = await calls(page, 'save_qly_file');
  assert.equal(back.args.path, '/home/u/demo.qly');
  assert.deepEqual(sentKinds(back.args.demo), [['ref', 'ref'], ['ref', 'ref'], ['ref', 'ref'], ['text', 'ref']]);
  assert.equal(back.written === await pageText(page), true, 'the project text with the demo id');
});
