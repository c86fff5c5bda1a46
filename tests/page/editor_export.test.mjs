// Preview, export and embed in Chromium with a fake shell: the hand-off record (written per preview,
// gone after Close and at start-up), the preview playing the demo, the export through the save
// dialog with its payload and parameters, success and failure told to the user, the embed snippet
// and the copy result.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, snapshotHtml, THUMB_PNG } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

const openEditor = (t, answers = {}, { shell = true, context } = {}) =>
  openEditorPage(editor, t, { context, shell: shell && answers });

// The hand-off record as the preview page would read it (undefined when absent).
const handoff = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const req = indexedDB.open('quillory-preview-handoff', 1);
  req.onupgradeneeded = () => req.result.createObjectStore('data');
  req.onsuccess = () => {
    const get = req.result.transaction('data').objectStore('data').get('current');
    get.onsuccess = () => { req.result.close(); resolve(get.result === undefined ? 'absent' : get.result); };
    get.onerror = () => reject(get.error);
  };
  req.onerror = () => reject(req.error);
}));

const dialogText = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.modal-backdrop.open .modal'))
  .map((m) => m.innerText.replace(/\s+/g, ' ').trim()));

test('preview: a fresh record and address per click, the demo plays, the record is gone after Close and at start-up', async (t) => {
  const page = await openEditor(t);
  const big = snapshotHtml(1, 6000);
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2, (i) => ({ html: big.replace('Page 1', 'Page ' + (i + 1)), thumbnail: THUMB_PNG })));
  await page.evaluate(() => { steps[0].tooltip = 'First take'; previewBtn.click(); });
  await page.waitForFunction(() => previewModal.classList.contains('open') && /\?t=\d+$/.test(previewFrame.src));
  const first = await page.evaluate(() => previewFrame.src);
  let rec = await handoff(page);
  assert.equal(rec.steps[0].tooltip, 'First take');
  assert.equal('thumbnail' in rec.steps[0], false);
  assert.deepEqual(Object.keys(rec).sort(), ['assets', 'checklist', 'completionStep', 'navBackText', 'navNextText',
    'navPosition', 'navSettings', 'showChrome', 'steps', 'titlePage']);
  assert.ok(Object.keys(rec.assets).length >= 1);
  // The preview page plays the first step, with its page expanded from the table.
  await page.waitForFunction(() => {
    const d = previewFrame.contentDocument;
    const f = d && d.querySelector('#demoStage iframe');
    return f && f.contentDocument && /Page 1/.test(f.contentDocument.body.textContent);
  });

  await page.evaluate(() => { steps[0].tooltip = 'Second take'; previewBtn.click(); });
  await page.waitForFunction((f) => previewFrame.src !== f, first);
  rec = await handoff(page);
  assert.equal(rec.steps[0].tooltip, 'Second take');

  // Leaving full screen (Escape, or the player's own button) closes the preview.
  assert.equal(await page.evaluate(() => document.fullscreenElement === previewFrame), true);
  await page.evaluate(() => document.exitFullscreen());
  await page.waitForFunction(() => !previewModal.classList.contains('open') && previewFrame.src === 'about:blank');
  assert.equal(await handoff(page), 'absent');

  // So does Close.
  await page.evaluate(() => previewBtn.click());
  await page.waitForFunction(() => previewModal.classList.contains('open'));
  assert.notEqual(await handoff(page), 'absent');
  await page.evaluate(() => closePreviewBtn.click());
  await page.waitForFunction(() => !previewModal.classList.contains('open') && !document.fullscreenElement);
  assert.equal(await handoff(page), 'absent');

  // A record left behind (a crash while previewing) is removed when the editor starts.
  await page.evaluate(() => previewBtn.click());
  await page.waitForFunction(() => previewModal.classList.contains('open'));
  assert.notEqual(await handoff(page), 'absent');
  await page.reload();
  await page.waitForFunction(() => typeof steps !== 'undefined');
  await page.waitForFunction(() => new Promise((r) => {
    const req = indexedDB.open('quillory-preview-handoff', 1);
    req.onsuccess = () => {
      const g = req.result.transaction('data').objectStore('data').get('current');
      g.onsuccess = () => { req.result.close(); r(g.result === undefined); };
    };
  }));
});

test('export: payload and parameters through the save dialog, ".html" added, success and failure told', async (t) => {
  const page = await openEditor(t, { 'plugin:dialog|save': '/home/u/out/Sales demo', export_demo: null });
  // The fake app compresses what it wrote as the native command does (gzip, base64) and keeps the
  // text, answering a reference to it.
  await page.evaluate(() => {
    window.__kept = {};
    window.__fakeShell.answers.keep_payload = async (args, call) => {
      const parts = args.parts || [call.written];
      const bytes = new Uint8Array(await new Response(new Blob(parts).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      const ref = 'ref-' + Object.keys(window.__kept).length;
      window.__kept[ref] = btoa(bin);
      return ref;
    };
  });
  await page.evaluate((s) => { applyCapturedSteps(s); projectName = '  Q3: Sales / Demo?  '; demoIndexable = true; },
    makeSteps(3, (i) => ({ html: snapshotHtml(i, 6000) + (i === 1 ? '<script>x</script>' : ''), thumbnail: THUMB_PNG })));
  await page.evaluate(() => exportBtn.click());
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'export_demo'));
  const calls = await page.evaluate(() => window.__fakeShell.calls);
  const dlg = calls.find((c) => c.cmd === 'plugin:dialog|save');
  assert.deepEqual(dlg.args.options, { defaultPath: 'Q3 Sales  Demo.html', filters: [{ name: 'HTML Demo', extensions: ['html'] }] });
  const { path, params, payloadRef } = calls.find((c) => c.cmd === 'export_demo').args;
  assert.equal(path, '/home/u/out/Sales demo.html');
  assert.equal(params.indexable, false, 'an export is never indexable');
  assert.equal(params.transcriptMd, '');
  // The payload stays in the app: the command gets its reference, not the text.
  assert.equal(params.payloadB64, '');
  const kept = await page.evaluate((ref) => window.__kept[ref], payloadRef);
  const payload = JSON.parse(zlib.gunzipSync(Buffer.from(kept, 'base64')).toString('utf8'));
  assert.equal(payload.steps.length, 3);
  assert.equal('thumbnail' in payload.steps[0], false);
  const want = await page.evaluate(() => steps.map((s) => s.html));
  const expandToken = (s) => { for (let i = 0; i < 5; i++) s = s.replace(/@@A\d+@@/g, (k) => payload.assets[k] ?? k); return s; };
  assert.deepEqual(payload.steps.map((s) => expandToken(s.html)), want);
  await page.waitForFunction(() => !savingModal.classList.contains('open'));
  assert.deepEqual(await dialogText(page), ['Demo exported Close Saved to /home/u/out/Sales demo.html Open it in any browser. It plays without a network connection.']);
  await page.click('#closeSimpleMessage');

  // The command's failure, and a failure before it, are both told.
  await page.evaluate(() => { window.__fakeShell.answers.export_demo = { reject: 'Could not write file: Permission denied' }; });
  await page.evaluate(() => exportBtn.click());
  await page.waitForFunction(() => document.querySelector('.modal-backdrop.open #closeSimpleMessage'));
  assert.deepEqual(await dialogText(page), ['Export failed Close Could not write file: Permission denied']);
  assert.equal(await page.evaluate(() => savingModal.classList.contains('open')), false);
  await page.click('#closeSimpleMessage');
  await page.evaluate(() => {
    window.__compress = window.__fakeShell.answers.keep_payload;
    window.__fakeShell.answers.keep_payload = { reject: 'Could not compress the demo: out of memory' };
    exportBtn.click();
  });
  await page.waitForFunction(() => document.querySelector('.modal-backdrop.open #closeSimpleMessage'));
  assert.deepEqual(await dialogText(page), ['Export failed Close Could not compress the demo: out of memory']);
  await page.click('#closeSimpleMessage');

  // Cancelling the dialog: no file, no message, no overlay.
  await page.evaluate(() => { window.__fakeShell.answers.keep_payload = window.__compress; });
  await page.evaluate(() => { window.__fakeShell.answers['plugin:dialog|save'] = null; window.__fakeShell.calls.length = 0; exportBtn.click(); });
  // Only the dialog: the connection checks of other sections may call the shell meanwhile.
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'plugin:dialog|save') &&
    !savingModal.classList.contains('open'));
  assert.equal((await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.cmd === 'export_demo').length)), 0);
  assert.deepEqual(await dialogText(page), []);
});

test('export outside the desktop app says it needs the app', async (t) => {
  const page = await openEditor(t, {}, { shell: false });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(1));
  await page.evaluate(() => exportBtn.click());
  await page.waitForFunction(() => document.querySelector('.modal-backdrop.open #closeSimpleMessage'));
  assert.deepEqual(await dialogText(page), ['Export unavailable Close Exporting a demo needs the Quillory desktop app.']);
  assert.equal(await page.evaluate(() => savingModal.classList.contains('open')), false);
});

test('embed: the snippet follows the fields; "Copied!" only when the copy happened', async (t) => {
  const context = await editor.browser.newContext({ viewport: { width: 1400, height: 900 } });
  t.after(() => context.close());
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: editor.url });
  const page = await openEditor(t, {}, { context });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(1));
  await page.evaluate(() => embedBtn.click());
  assert.equal(await page.evaluate(() => embedModal.classList.contains('open')), true);
  assert.match(await page.inputValue('#embedCodeOutput'), /^<iframe src="https:\/\/www\.example\.com\/demos\/your-demo\.html"\n[\s\S]*height="700"/);
  await page.fill('#embedUrlInput', ' https://site.test/d.html?a=1&b=2 ');
  await page.fill('#embedHeightInput', '455');
  const code = await page.inputValue('#embedCodeOutput');
  assert.match(code, /src="https:\/\/site\.test\/d\.html\?a=1&amp;b=2"/);
  assert.match(code, /height="455"/);
  await page.fill('#embedHeightInput', '');
  assert.match(await page.inputValue('#embedCodeOutput'), /height="700"/);

  await page.click('#copyEmbedBtn');
  await page.waitForFunction(() => copyConfirm.style.display === 'block');
  assert.equal(await page.textContent('#copyConfirm'), 'Copied!');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await page.inputValue('#embedCodeOutput'));

  await page.evaluate(() => {
    copyConfirm.style.display = 'none';
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    document.execCommand = () => false;
  });
  await page.click('#copyEmbedBtn');
  await page.waitForFunction(() => copyConfirm.style.display === 'block');
  assert.match(await page.textContent('#copyConfirm'), /press Ctrl\+C/);
  assert.equal(await page.evaluate(() => embedCodeOutput.selectionEnd - embedCodeOutput.selectionStart), code.length);
  await page.click('#closeEmbed');
  assert.equal(await page.evaluate(() => embedModal.classList.contains('open')), false);
});
