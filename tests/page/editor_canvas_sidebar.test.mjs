// The Steps panel in Chromium: rows kept per step object (selection, delete and moves reload no
// thumbnail), labels and numbers, rename, drag reorder with and without a drop event, deferred
// frame and picture thumbnails on a long list, and the wait for picture thumbnails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, THUMB_PNG } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

const openEditor = (t) => openEditorPage(editor, t, { consoleErrors: true, ignoreConsole: null });

const rows = (page) => page.evaluate(() => Array.from(stepList.querySelectorAll('.step-item')).map((r) => ({
  num: r.querySelector('.num') && r.querySelector('.num').textContent,
  label: r.querySelector('.label') && r.querySelector('.label').textContent,
  active: r.classList.contains('active'),
})));

const row = (i) => `#stepList > .step-item:nth-child(${i + 1})`;

// Tags every thumbnail's element and document and counts the frames' loads, so that a reload
// (a new document, a load event or a replaced element) shows.
// Frame thumbnails attach one at a time and pictures come when their row is seen, so wait for
// all `frames` frames and a picture in every other box.
async function tagThumbs(page, frames) {
  await page.waitForFunction((n) => {
    const all = Array.from(stepList.querySelectorAll('.thumb iframe'));
    return all.length === n && all.every((f) => f.contentDocument && f.contentDocument.readyState === 'complete' &&
      f.contentDocument.body && f.contentDocument.body.textContent.includes('Page')) &&
      Array.from(stepList.querySelectorAll('.thumb')).every((b) => b.children.length === 1);
  }, frames);
  await page.evaluate(() => {
    window.thumbLoads = 0;
    stepList.querySelectorAll('.thumb > *').forEach((el, i) => {
      el.dataset.tag = 'thumb' + i;
      if (el.tagName === 'IFRAME') {
        el.contentDocument.__tag = 'doc' + i;
        el.addEventListener('load', () => { window.thumbLoads++; });
      }
    });
  });
}

const thumbState = (page) => page.evaluate(() => ({
  loads: window.thumbLoads,
  tags: Array.from(stepList.querySelectorAll('.thumb > *')).map((el) =>
    el.dataset.tag + (el.tagName === 'IFRAME' ? '/' + (el.contentDocument && el.contentDocument.__tag) : '')),
}));

test('selecting, deleting and moving reload no thumbnail; numbers, labels and selection follow', async (t) => {
  const page = await openEditor(t);
  const steps = makeSteps(5, (i) => ({ thumbnail: i % 2 ? THUMB_PNG : '', title: i === 3 ? 'Same | x' : 'Same | y' }));
  steps[4].customLabel = '<b>' + 'L'.repeat(70) + '</b>';
  await page.evaluate((s) => applyCapturedSteps(s), steps);
  await tagThumbs(page, 3);
  const start = await thumbState(page);
  assert.deepEqual(start.tags, ['thumb0/doc0', 'thumb1', 'thumb2/doc2', 'thumb3', 'thumb4/doc4']);
  const r0 = await rows(page);
  assert.deepEqual(r0.map((r) => r.num), ['01', '02', '03', '04', '05']);
  assert.equal(r0[0].label, 'Same');
  assert.equal(r0[4].label, '<b>' + 'L'.repeat(57), 'a long label is cut at 60 characters and shown as text');
  assert.deepEqual(r0.map((r) => r.active), [true, false, false, false, false]);

  // Select row 3, then the title page and back.
  await page.click(row(2) + ' .label');
  assert.deepEqual((await rows(page)).map((r) => r.active), [false, false, true, false, false]);
  assert.equal(await page.evaluate(() => current), 2);
  await page.evaluate(() => { viewingTitlePage = true; renderSidebar(); viewingTitlePage = false; renderSidebar(); });
  assert.deepEqual(await thumbState(page), start, 'selection reloads nothing');

  // Delete the middle row: others keep their thumbnails, the selection keeps its position.
  await page.click(row(1) + ' .kebab-btn');
  await page.click(row(1) + ' .kebab-menu [data-act="del"]');
  let s = await thumbState(page);
  assert.deepEqual(s, { loads: 0, tags: ['thumb0/doc0', 'thumb2/doc2', 'thumb3', 'thumb4/doc4'] });
  assert.deepEqual((await rows(page)).map((r) => r.num), ['01', '02', '03', '04']);
  assert.equal(await page.evaluate(() => current), 2);

  // Move up twice with the menu open all along; two steps with the same label swap too.
  await page.click(row(2) + ' .kebab-btn');
  await page.click(row(2) + ' .kebab-menu [data-act="up"]');
  assert.equal(await page.locator(row(1) + ' .kebab-menu.open').count(), 1, 'the menu stays open on the moved row');
  await page.click(row(1) + ' .kebab-menu [data-act="up"]');
  s = await thumbState(page);
  assert.deepEqual(s, { loads: 0, tags: ['thumb3', 'thumb0/doc0', 'thumb2/doc2', 'thumb4/doc4'] });
  assert.equal(await page.evaluate(() => current), 0);
  assert.equal(await page.evaluate(() => steps[0].html.includes('Page 4')), true);

  // Up on the first row selects it and moves nothing.
  await page.click(row(3) + ' .label');
  assert.equal(await page.locator('.kebab-menu.open').count(), 0, 'a click elsewhere closes the menus');
  await page.click(row(0) + ' .kebab-btn');
  await page.click(row(0) + ' .kebab-menu [data-act="up"]');
  assert.equal(await page.evaluate(() => current), 0);
  assert.deepEqual((await thumbState(page)).tags, ['thumb3', 'thumb0/doc0', 'thumb2/doc2', 'thumb4/doc4']);

  // Deleting the last step leaves the open, empty demo.
  await page.evaluate(() => { steps = steps.slice(0, 1); current = 0; closeRowMenus(); renderSidebar(); });
  await page.click(row(0) + ' .kebab-btn');
  await page.click(row(0) + ' .kebab-menu [data-act="del"]');
  const empty = await page.evaluate(() => ({
    rows: stepList.children.length, empty: stepsEmpty.style.display, items: [titlePageStepItem.style.display, completionStepItem.style.display],
    settings: settingsPanel.style.display, buttons: [previewBtn.disabled, embedBtn.disabled, exportBtn.disabled],
    stages: stageWrap.querySelectorAll('.stage').length, zoomBar: zoomBar.style.display,
  }));
  assert.deepEqual(empty, { rows: 0, empty: '', items: ['none', 'none'], settings: 'none', buttons: [true, true, true], stages: 0, zoomBar: 'none' });
});

test('rename: commit, blank, Escape and unchanged text', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
  const rename = async (text, key) => {
    await page.click(row(1) + ' .kebab-btn');
    await page.click(row(1) + ' .kebab-menu [data-act="rename"]');
    const input = page.locator(row(1) + ' .step-rename-input');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'step-rename-input');
    if (text !== null) await input.fill(text);
    await input.press(key);
    return page.evaluate(() => ({
      custom: steps[1].customLabel, label: stepList.children[1].querySelector('.label') && stepList.children[1].querySelector('.label').textContent,
      fields: document.querySelectorAll('.step-rename-input').length,
    }));
  };
  assert.deepEqual(await rename('  Checkout  ', 'Enter'), { custom: 'Checkout', label: 'Checkout', fields: 0 });
  assert.deepEqual(await rename('Other', 'Escape'), { custom: 'Checkout', label: 'Checkout', fields: 0 });
  assert.deepEqual(await rename('   ', 'Enter'), { custom: null, label: 'Page 2', fields: 0 });
  assert.deepEqual(await rename(null, 'Enter'), { custom: 'Page 2', label: 'Page 2', fields: 0 }, 'unchanged text is stored');
});

test('drag reorder: drop on a row, release in place, and a drag without a drop event', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(4, { thumbnail: THUMB_PNG }));
  const order = () => page.evaluate(() => steps.map((s) => s.url.slice(-1)).join(''));

  // Row 1 onto the lower half of row 3: it lands after it.
  await page.dragAndDrop(row(0), row(2), { targetPosition: { x: 60, y: 50 } });
  assert.equal(await order(), '2314');
  assert.equal(await page.evaluate(() => current), 2);
  assert.deepEqual((await rows(page)).map((r) => r.active), [false, false, true, false]);
  assert.equal(await page.evaluate(() => [dragSrcIndex, dragPendingDest, dragDropHandled].join()), ',,false');

  // Released over the lower half of the row above it: nothing moves.
  await page.dragAndDrop(row(2), row(1), { targetPosition: { x: 60, y: 50 } });
  assert.equal(await order(), '2314');

  // No drop event (some hosts): the drag end applies the last indicated place.
  await page.evaluate(() => {
    const r = Array.from(stepList.children);
    const dt = new DataTransfer();
    const at = (el, y) => ({ bubbles: true, cancelable: true, dataTransfer: dt, clientX: 60, clientY: el.getBoundingClientRect().top + y });
    r[3].dispatchEvent(new DragEvent('dragstart', at(r[3], 10)));
    r[0].dispatchEvent(new DragEvent('dragenter', at(r[0], 10)));
    r[0].dispatchEvent(new DragEvent('dragover', at(r[0], 10)));
    r[3].dispatchEvent(new DragEvent('dragend', at(r[3], 10)));
  });
  assert.equal(await order(), '4231');
  assert.equal(await page.locator('.drag-over, .drag-over-below, .dragging').count(), 0);
});

test('a 60-step demo builds snapshots only for rows near view', async (t) => {
  const page = await openEditor(t);
  await page.evaluate(() => {
    window.built = [];
    const orig = buildSrcdoc;
    window.buildSrcdoc = (step) => { window.built.push(step.url); return orig(step); };
  });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(60));
  await page.waitForFunction(() => document.querySelectorAll('.stage').length === 1 && document.querySelector('.stage').style.opacity === '1');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // Thumbnail frames load one at a time once the stage is shown.
  await page.waitForFunction(() => !thumbLoading && thumbLoadQueue.length === 0);
  const first = await page.evaluate(() => ({
    built: new Set(window.built).size,
    rows: stepList.children.length,
    withDoc: Array.from(stepList.querySelectorAll('.thumb iframe')).filter((f) => f.hasAttribute('srcdoc')).length,
    frames: stepList.querySelectorAll('.thumb iframe').length,
    lastBuilt: window.built.includes(steps[59].url),
  }));
  assert.equal(first.rows, 60);
  assert.ok(first.withDoc >= 10 && first.withDoc <= 20, `only rows near view have a document (${first.withDoc})`);
  assert.equal(first.built, first.withDoc, 'no snapshot text was built for the others (the stage shows step 1, in view)');
  assert.equal(first.frames, first.withDoc, 'rows out of view hold no frame yet');
  assert.equal(first.lastBuilt, false);

  await page.evaluate(() => { stepList.parentElement.scrollTop = stepList.parentElement.scrollHeight; });
  await page.waitForFunction(() => { const f = stepList.lastElementChild.querySelector('.thumb iframe'); return f && f.hasAttribute('srcdoc'); });
  await page.waitForFunction(() => !thumbLoading && thumbLoadQueue.length === 0);
  const after = await page.evaluate(() => new Set(window.built).size);
  assert.ok(after < 45, `scrolling to the end builds the rows there, not those passed over (${after})`);
});

// What awaitSidebarThumbnails logs while the page waits on it.
const thumbnailWaitLogs = (page) => page.evaluate(async () => {
  const logs = [];
  const log = console.log;
  console.log = (m) => logs.push(m);
  await awaitSidebarThumbnails();
  console.log = log;
  return logs;
});

test('a 60-step demo with pictures makes picture elements only for rows near view', async (t) => {
  const page = await openEditor(t);
  // Each step its own picture (the fragment tells them apart), so a row shows the right one.
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(60, (i) => ({ thumbnail: THUMB_PNG + '#' + i })));
  const waited = Number(/Waiting on (\d+)/.exec((await thumbnailWaitLogs(page))[0])[1]);
  const made = () => page.evaluate(() => Array.from(stepList.querySelectorAll('.step-item'), (r) => {
    const img = r.querySelector('.thumb img');
    return img ? img.getAttribute('src').split('#')[1] + (img.complete && img.naturalWidth === 16 ? '' : '?') : null;
  }));
  const first = await made();
  const shown = first.filter((x) => x !== null);
  assert.ok(shown.length >= 10 && shown.length <= 20, `only rows near view have a picture (${shown.length})`);
  assert.equal(waited, shown.length, 'the wait covers the pictures made');
  assert.deepEqual(shown, shown.map((_, i) => String(i)), 'the first rows, each its own picture, decoded');

  await page.evaluate(() => { stepList.parentElement.scrollTop = stepList.parentElement.scrollHeight; });
  await page.waitForFunction(() => { const img = stepList.lastElementChild.querySelector('.thumb img'); return img && img.complete; });
  const after = await made();
  assert.equal(after[59], '59');
  assert.deepEqual(after.slice(0, shown.length), shown, 'pictures made stay');
  assert.ok(after.filter((x) => x !== null).length < 45, 'rows passed over get none');
});

test('awaitSidebarThumbnails waits for picture decodes and reports progress', async (t) => {
  const page = await openEditor(t);
  const none = await thumbnailWaitLogs(page);
  assert.deepEqual(none, ['[Quillory] Waiting on 0 sidebar preview(s).']);

  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(3, (i) => ({ thumbnail: i === 1 ? 'data:image/png;base64,broken' : THUMB_PNG })));
  const r = await page.evaluate(async () => {
    const logs = [];
    const stages = [];
    const log = console.log;
    console.log = (m) => logs.push(m);
    const orig = setSavingStage;
    window.setSavingStage = (text, pct) => stages.push([text, Math.round(pct)]);
    await awaitSidebarThumbnails();
    console.log = log;
    window.setSavingStage = orig;
    return { logs, stages };
  });
  assert.equal(r.logs[0], '[Quillory] Waiting on 3 sidebar preview(s).');
  assert.match(r.logs[1], /^\[Quillory\] Previews ready: 3 of 3 in \d+ms\.$/, 'a broken picture counts as done');
  assert.deepEqual(r.stages.map((s) => s[1]), [33, 67, 100]);
  assert.equal(r.stages[2][0], 'Loading previews 3 of 3');
});
