// The editor page in Chromium with the fake shell: loading, markup contract, the load banner,
// dialogs, the progress overlay, and sealed snapshot documents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { serve, launch, openEditorPage, FRONT_OUT } from './lib/browser.mjs';

let server;
let outside; // a second loopback server standing for the live site a snapshot points at
let outsideDir;
let browser;

before(async () => {
  server = await serve(FRONT_OUT);
  outsideDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-outside-'));
  outside = await serve(outsideDir, {
    '/a.png': { body: 'x', type: 'image/png' },
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await outside?.close();
  if (outsideDir) fs.rmSync(outsideDir, { recursive: true, force: true });
});

// A fake clock that only the test moves: installed and paused in one step, an hour ahead of now,
// so a busy machine can neither advance it between the test's steps nor land it in the past.
const pausedClock = (page) => page.clock.pauseAt(Date.now() + 3600e3);

async function openEditor(t) {
  const page = await openEditorPage({ browser, url: server.url }, t, { consoleErrors: true, ignoreConsole: null, checkErrors: false });
  return { page, errors: page.pageErrors };
}

test('the page loads without an exception and requests only its own script', async (t) => {
  server.requests.length = 0;
  const { page, errors } = await openEditor(t);
  await page.waitForFunction(() => document.readyState === 'complete');
  assert.deepEqual(errors, []);
  assert.deepEqual(server.requests.filter((r) => r !== '/index.html'), ['/editor.js']);
  const state = await page.evaluate(() => ({
    isDesktopApp,
    welcome: getComputedStyle(emptyState).display,
    settings: getComputedStyle(settingsPanel).display,
    disabled: [previewBtn, saveProjectBtn, embedBtn, exportBtn, document.getElementById('publishBtn')].map((b) => b.disabled),
    hidden: ['recordBtn', 'connectionStatusIndicator', 'liveCaptureBadge', 'recordPrompt', 'captureBar']
      .map((id) => getComputedStyle(document.getElementById(id)).display),
    openDialogs: document.querySelectorAll('.modal-backdrop.open').length,
    frame: document.getElementById('chromeToggle').checked,
    fonts: [...document.styleSheets[0].cssRules].filter((r) => r instanceof CSSFontFaceRule).map((r) => r.style.fontWeight),
    swatches: document.querySelectorAll('input[type=color][data-hex-paired="1"].clean-color-swatch').length,
  }));
  assert.equal(state.isDesktopApp, true);
  assert.equal(state.welcome, 'flex');
  assert.equal(state.settings, 'none');
  assert.deepEqual(state.disabled, [true, true, true, true, true]);
  assert.deepEqual(state.hidden, ['none', 'none', 'none', 'none', 'none']);
  assert.equal(state.openDialogs, 0);
  assert.equal(state.frame, false);
  assert.deepEqual(state.fonts, ['400', '500', '600', '700']);
  assert.equal(state.swatches, 12);
});

test('every element the script looks up is in the markup', async (t) => {
  const { page } = await openEditor(t);
  const script = fs.readFileSync(path.join(FRONT_OUT, 'editor.js'), 'utf8');
  const looked = [...script.matchAll(/getElementById\('([^']+)'\)/g)].map((m) => m[1])
    // Created on first use: the load banner, the diagnostics badge, the checklist preview.
    .filter((id) => !['loadErrorBanner', 'qlyDevPill', 'demoChecklistLauncher', 'demoChecklistPanel'].includes(id));
  // The ids that later wiring looks up without a guard: the shell, the menus, the welcome
  // screen, the dialogs and bars, and the settings panel.
  const contract = ['fileMenuBtn', 'fileMenuDropdown', 'fmDiscoveryHelp', 'fmDiscoveryInfoBtn', 'fmDiscoveryLabel',
    'fmDiscoveryHint', 'buildIdLine', 'openProjectMenuBtn', 'startNewProjectMenuBtn', 'clearAllStepsMenuBtn',
    'myCloudDemosMenuBtn', 'checklistSettingsMenuBtn', 'runDiagnosticsBtn', 'brandTitle', 'fileInput',
    'connectionStatusIndicator', 'chromeToggle', 'recordBtn', 'recordBtnLabel', 'publishBtn', 'publishMenuDropdown',
    'publishToCloudMenuBtn', 'exportHtmlMenuBtn', 'embedOptionsMenuBtn', 'liveCaptureBadge', 'sidebar', 'stepsEmpty',
    'titlePageStepItem', 'completionStepItem', 'fidelityNote', 'fidelityNoteBody', 'zoomBar', 'zoomOutBtn', 'zoomValue',
    'zoomInBtn', 'zoomFitBtn', 'recordPrompt', 'rpHotkeyLine', 'rpArmBtn', 'emptyStateText', 'flHelpBtn',
    'flStartRecordingBtn', 'flOpenDemoBtn', 'flConnDot', 'flConnTitle', 'flConnSub', 'flGetExtRow', 'flGetExtChrome',
    'flGetExtEdge', 'flMyDemosLink', 'flQuickStartLink', 'previewModal', 'closePreview', 'previewFrame', 'embedModal',
    'closeEmbed', 'embedUrlInput', 'embedHeightInput', 'embedCodeOutput', 'copyEmbedBtn', 'copyConfirm',
    'clearStepsModal', 'closeClearStepsModal', 'clearStepsDontShowAgain', 'confirmClearStepsBtn', 'desktopCaptureModal',
    'closeDesktopCapture', 'dcHotkey', 'dcWindowList', 'dcError', 'captureBar', 'cbWindow', 'cbHotkey', 'cbCount',
    'cbPick', 'cbStop', 'stepSettingsSection', 'titlePageSettingsSection', 'completionStepSettingsSection',
    'stepPaneHeading', 'scrollPauseSection', 'scrollPauseRow', 'scrollPauseHint', 'scrollPauseTextField',
    'scrollPausePosField', 'tab-target', 'tab-tooltip', 'tab-zoom', 'tab-modal', 'targetOptions', 'targetEnabledHint',
    'targetTypeInput', 'applyBoxColorAllBtn', 'targetAppearDelayInput', 'targetAppearDelayValue', 'targetAppearFromInput',
    'styleInput', 'boxStyleField', 'boxRadiusField', 'boxThicknessInput', 'boxThicknessField', 'boxThicknessValue',
    'pointerStyleInput', 'pointerStyleField', 'pointerSizeInput', 'pointerSizeField', 'backdropInput', 'advanceInput',
    'autoDelayInput', 'autoDelayField', 'inputTriggerField', 'inputMatchValue', 'inputMatchPrefill', 'inputMatchPills',
    'inputMatchHelp', 'inputClearOnEnter', 'tooltipFormatBar', 'arrowGrid', 'arrowMiniArrow', 'arrowPosLabel',
    'tooltipAnchorInfo', 'clearTooltipAnchorBtn', 'brandingLogoPreview', 'brandingLogoBtn', 'brandingLogoClear',
    'brandingLogoFile', 'brandingLogoHeightInput', 'brandingLogoSizeField', 'brandingLogoHeightVal',
    'brandingTextSizeInput', 'brandingTextStyleField', 'brandingTextColorInput', 'brandingTextColorReset',
    'tipPresetLight', 'tipPresetDark', 'applyTooltipBorderAllBtn', 'hoverTipList', 'hoverTipAddBtn', 'modalEnabledInput',
    'modalTooltipNote', 'modalTitleInput', 'modalFormatBar', 'modalMessageInput', 'modalOptions', 'modalBgToggle',
    'modalWidthToggle', 'modalBehaviorInput', 'modalGlowColorField', 'modalRadiateDistanceField', 'modalPresetLight',
    'modalPresetDark', 'titlePageEnabled', 'titlePageTitle', 'titlePageDesc', 'titlePageButtonText', 'titlePageBlurInput',
    'titlePageBlurValue', 'titlePageAppearDelayInput', 'titlePageAppearDelayValue', 'titlePageAppearFromInput',
    'completionStepEnabled', 'completionStepTitle', 'completionStepDesc', 'completionStepButtonText',
    'completionStepBlurInput', 'completionStepBlurValue', 'completionStepAppearDelayInput',
    'completionStepAppearDelayValue', 'completionStepAppearFromInput', 'savingModalTitle', 'savingStage', 'savingFill',
    'savingDetail', 'savingModalNote'];
  const ids = [...new Set([...looked, ...contract])];
  assert.ok(looked.length > 50, 'the script looks its elements up by literal id');
  const missing = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id)), ids);
  assert.deepEqual(missing, []);
  const dupes = await page.evaluate(() => {
    const seen = {};
    document.querySelectorAll('[id]').forEach((el) => { seen[el.id] = (seen[el.id] || 0) + 1; });
    return Object.keys(seen).filter((k) => seen[k] > 1);
  });
  assert.deepEqual(dupes, []);
});

test('a switch toggles from anywhere on it and tabs switch', async (t) => {
  const { page } = await openEditor(t);
  const changes = await page.evaluate(() => {
    let n = 0;
    const cb = document.getElementById('chromeToggle');
    cb.addEventListener('change', () => n++);
    return new Promise((r) => requestAnimationFrame(() => r(n)));
  });
  assert.equal(changes, 0);
  await page.evaluate(() => { emptyState.style.display = 'none'; });
  const box = await page.locator('#chromeToggle + .track').boundingBox();
  await page.mouse.click(box.x + box.width - 3, box.y + box.height / 2); // on the knob's far end
  assert.equal(await page.evaluate(() => document.getElementById('chromeToggle').checked), true);

  await page.evaluate(() => { emptyState.style.display = 'none'; settingsPanel.style.display = 'block'; });
  await page.click('.tab-btn[data-tab="zoom"]');
  const open = await page.evaluate(() => ({
    buttons: [...document.querySelectorAll('.tab-btn.active')].map((b) => b.dataset.tab),
    contents: [...document.querySelectorAll('.tab-content.active')].map((c) => c.id),
  }));
  assert.deepEqual(open, { buttons: ['zoom'], contents: ['tab-zoom'] });
});

test('applyCapturedSteps checks first, then replaces, and reports in the banner', async (t) => {
  const { page } = await openEditor(t);
  const r = await page.evaluate(() => {
    const banner = () => {
      const b = document.getElementById('loadErrorBanner');
      return { text: b.textContent, color: getComputedStyle(b).color, display: b.style.display };
    };
    const ok = { rect: { x: 1, y: 2, w: 30, h: 20 }, html: '<body></body>', url: 'https://a.example/' };
    const out = {};
    applyCapturedSteps([ok, Object.assign({}, ok, { html: '' }), ok]);
    out.loaded = steps.length;
    out.warning = banner();
    out.editor = [getComputedStyle(emptyState).display, settingsPanel.style.display, previewBtn.disabled, saveProjectBtn.disabled];
    publishedDemoId = 'demo-1';
    projectName = 'Kept';
    const before = steps;
    applyCapturedSteps([]);
    out.empty = banner();
    out.kept = steps === before && publishedDemoId === 'demo-1' && projectName === 'Kept';
    applyCapturedSteps([{ html: '<b>x</b>' }, null]);
    out.invalid = banner();
    out.stillKept = steps === before;
    showLoadError('<b>markup</b> stays text');
    out.literal = document.getElementById('loadErrorBanner').innerHTML;
    out.banners = document.querySelectorAll('#loadErrorBanner').length;
    applyCapturedSteps([ok]);
    out.reset = [publishedDemoId, projectName, scrollSpeed, current, viewingTitlePage];
    return out;
  });
  assert.equal(r.loaded, 2);
  assert.deepEqual(r.warning, { text: 'Loaded 2 step(s). 1 step(s) in this capture were malformed and were skipped.',
    color: 'rgb(122, 91, 18)', display: 'block' });
  assert.deepEqual(r.editor, ['none', 'block', false, false]);
  assert.equal(r.empty.text, 'That capture had no steps in it at all, so there is nothing to load.');
  assert.equal(r.empty.color, 'rgb(138, 44, 31)', 'an error after a warning takes the error colours');
  assert.equal(r.kept, true);
  assert.equal(r.invalid.text, "All 2 step(s) in that capture were missing required data and couldn't be loaded. " +
    'This usually means the recording was interrupted. Try recording again.');
  assert.equal(r.stillKept, true);
  assert.equal(r.literal, '&lt;b&gt;markup&lt;/b&gt; stays text');
  assert.equal(r.banners, 1);
  assert.deepEqual(r.reset, [null, '', 'medium', 0, false]);
});

test('the banner hides after 8 seconds and a newer message restarts the time', async (t) => {
  const { page } = await openEditor(t);
  await pausedClock(page);
  await page.evaluate(() => showLoadError('first'));
  await page.clock.runFor(7000);
  await page.evaluate(() => showLoadError('second', true));
  await page.clock.runFor(7000);
  assert.equal(await page.evaluate(() => document.getElementById('loadErrorBanner').style.display), 'block');
  await page.clock.runFor(1100);
  assert.equal(await page.evaluate(() => document.getElementById('loadErrorBanner').style.display), 'none');
});

// Opens a confirmation or prompt, answers it with `act`, then tries every other way out too:
// the answer must be the first one, and the dialog must be gone.
async function answer(page, open, act) {
  await page.evaluate((open) => {
    window.__answers = [];
    window.__escapesPassed = 0;
    if (!window.__counting) {
      window.__counting = true;
      document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapesPassed++; });
    }
    const p = open === 'confirm' ? showConfirmModal('Delete?', 'Really <b>delete</b>?', { confirmLabel: 'Delete' })
      : open === 'danger' ? showConfirmModal('Delete?', 'Really?', { danger: true })
        : showPromptModal('Rename', 'A hint', '  "<Tom> & Jerry"  ', 'Rename');
    p.then((v) => window.__answers.push(v));
  }, open);
  await act();
  await page.waitForFunction(() => window.__answers.length === 1);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await page.mouse.click(5, 5);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  return page.evaluate(() => ({ answers: window.__answers, left: document.querySelectorAll('.modal-backdrop.open').length,
    escapesPassed: window.__escapesPassed }));
}

test('confirmation and prompt dialogs answer once, by every way out', async (t) => {
  const { page } = await openEditor(t);
  const cases = [
    ['confirm', 'button', () => page.click('#confirmModalOk'), true],
    ['confirm', 'cancel button', () => page.click('#confirmModalCancel'), false],
    ['confirm', 'Enter', () => page.keyboard.press('Enter'), true],
    ['danger', 'Enter lands on the safe answer', () => page.keyboard.press('Enter'), false],
    ['confirm', 'Escape', () => page.keyboard.press('Escape'), false],
    ['confirm', 'backdrop', () => page.mouse.click(10, 10), false],
    ['prompt', 'button', () => page.click('#promptModalOk'), '"<Tom> & Jerry"'],
    ['prompt', 'Enter', () => page.keyboard.press('Enter'), '"<Tom> & Jerry"'],
    ['prompt', 'Escape', () => page.keyboard.press('Escape'), null],
    ['prompt', 'backdrop', () => page.mouse.click(10, 10), null],
    ['prompt', 'cancel', () => page.click('#promptModalCancel'), null],
    ['prompt', 'only spaces', async () => { await page.fill('#promptModalInput', '   '); await page.keyboard.press('Enter'); }, null],
  ];
  for (const [kind, how, act, want] of cases) {
    const r = await answer(page, kind, act);
    assert.deepEqual(r.answers, [want], `${kind} by ${how}`);
    assert.equal(r.left, 0, `${kind} by ${how}: dialog removed`);
    // Escape pressed while the dialog is open must not reach the page; the later one does.
    assert.equal(r.escapesPassed, 1, `${kind} by ${how}: escapes reaching the page`);
  }
});

test('dialog texts are text; a click inside the box does not answer; the prompt selects its value', async (t) => {
  const { page } = await openEditor(t);
  await page.evaluate(() => {
    window.__a = [];
    showConfirmModal('<i>T</i>', 'a <b>b</b>').then((v) => window.__a.push(v));
  });
  const texts = await page.evaluate(() => ({
    title: document.querySelector('.modal-backdrop.open .modal-header strong').innerHTML,
    body: document.querySelector('.modal-backdrop.open .modal-body div').innerHTML,
    focus: document.activeElement.id,
  }));
  assert.deepEqual(texts, { title: '&lt;i&gt;T&lt;/i&gt;', body: 'a &lt;b&gt;b&lt;/b&gt;', focus: 'confirmModalOk' });
  const box = await page.locator('.modal-backdrop.open .modal').boundingBox();
  await page.mouse.click(box.x + 10, box.y + box.height - 8);
  // A press inside the box released on the dark area is not a click on the backdrop either.
  await page.mouse.move(box.x + 10, box.y + box.height - 8);
  await page.mouse.down();
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => window.__a), []);
  await page.click('#confirmModalCancel');

  await page.evaluate(() => { showPromptModal('Rename', '', 'a "b" <c> & d'); });
  const prompt = await page.evaluate(() => {
    const i = document.getElementById('promptModalInput');
    return { value: i.value, focus: document.activeElement === i, sel: [i.selectionStart, i.selectionEnd],
      hint: document.querySelectorAll('.modal-backdrop.open .hint').length, ok: document.getElementById('promptModalOk').textContent };
  });
  assert.deepEqual(prompt, { value: 'a "b" <c> & d', focus: true, sel: [0, 13], hint: 0, ok: 'Save' });
});

test('the message dialog closes only by its button and opens its action outside', async (t) => {
  const { page } = await openEditor(t);
  await page.evaluate(() => {
    window.openExternal = (u) => { window.__opened = u; };
    showSimpleMessageModal('Export failed', 'Disk <full>', { label: '', url: 'https://help.example/x' });
  });
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  await page.click('#simpleMessageAction');
  const r = await page.evaluate(() => ({ open: document.querySelectorAll('.modal-backdrop.open').length, opened: window.__opened,
    label: document.getElementById('simpleMessageAction').textContent }));
  assert.deepEqual(r, { open: 1, opened: 'https://help.example/x', label: 'Learn more' });
  await page.click('#closeSimpleMessage');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.modal-backdrop.open').length), 0);
  await page.evaluate(() => showSimpleMessageModal('T', 'M', { label: 'Go', url: '' }));
  assert.equal(await page.evaluate(() => document.getElementById('simpleMessageAction')), null);
});

const SAVING_NOTE_DEFAULT = 'Large demos take a while to save, often 30 seconds or more. The app is working, not frozen. ' +
  'Please leave it open until this finishes.';

test('progress overlay: stages, bar and the elapsed counter', async (t) => {
  const { page } = await openEditor(t);
  await pausedClock(page);
  const read = () => page.evaluate(() => ({
    title: savingModalTitle.textContent, note: savingModalNote.textContent, stage: savingStage.textContent,
    detail: savingDetail.textContent, width: savingFill.style.width, band: savingFill.classList.contains('indeterminate'),
    open: savingModal.classList.contains('open'),
  }));
  await page.evaluate(() => showSavingOverlay());
  let s = await read();
  assert.deepEqual(s, { title: 'Saving your demo', note: SAVING_NOTE_DEFAULT, stage: 'Preparing…', detail: 'Starting…',
    width: '0%', band: false, open: true });
  await page.clock.runFor(250);
  assert.equal((await read()).detail, 'Starting…');
  await page.clock.runFor(250);
  assert.equal((await read()).detail, '1s elapsed');
  await page.clock.runFor(1100);
  assert.equal((await read()).detail, '2s elapsed');
  await page.clock.runFor(10400);
  assert.equal((await read()).detail, '12s elapsed');

  for (const [pct, width, band] of [[150, '100%', false], [-5, '0%', false], [null, '', true], [42.5, '42.5%', false]]) {
    await page.evaluate((pct) => setSavingStage('Writing…', pct), pct);
    s = await read();
    assert.deepEqual([s.stage, s.width, s.band], ['Writing…', width, band], `percentage ${pct}`);
  }

  await page.evaluate(() => showSavingOverlay('Opening your demo'));
  s = await read();
  assert.equal(s.detail, 'Starting…', 'a second open restarts the counter');
  assert.equal(s.note, 'Large demos take a while to open. The app is working, not frozen. Please leave it open until this finishes.');
  await page.evaluate(() => showSavingOverlay('Renaming'));
  assert.deepEqual([(await read()).title, (await read()).note], ['Renaming', SAVING_NOTE_DEFAULT]);

  // A failure notice opened over the overlay paints above it.
  await page.evaluate(() => showSimpleMessageModal('Export failed', 'x'));
  const onTop = await page.evaluate(() => {
    const b = document.querySelector('.modal-backdrop.open:last-of-type .modal');
    const r = b.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + 5).closest('.modal-backdrop') !== savingModal;
  });
  assert.equal(onTop, true);
  await page.evaluate(() => hideSavingOverlay());
  s = await read();
  assert.equal(s.open, false);
  await page.clock.runFor(5000);
  assert.equal((await read()).detail, 'Starting…', 'the counter stopped with the overlay');
  await page.evaluate(() => hideSavingOverlay());
});

test('yieldToPaint resolves after the next frame', async (t) => {
  const { page } = await openEditor(t);
  const order = await page.evaluate(async () => {
    const seen = [];
    requestAnimationFrame(() => seen.push('frame'));
    await yieldToPaint();
    seen.push('resumed');
    return seen;
  });
  assert.deepEqual(order, ['frame', 'resumed']);
});

// Loads a step into a sandboxed frame as the editor does and waits for it.
async function loadSnapshot(page, step) {
  return page.evaluate((step) => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-same-origin');
    f.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;border:0;z-index:99999';
    f.id = 'snap' + Math.random().toString(36).slice(2);
    f.addEventListener('load', () => resolve(f.id), { once: true });
    setIframeContent(f, step);
    document.body.appendChild(f);
  }), step);
}

const DATA_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

test('a snapshot never loads from outside, also with a hostile doctype or root attributes', async (t) => {
  const { page } = await openEditor(t);
  const far = outside.url;
  const steps = [
    { html: `<body><img id="live" src="${far}/a.png"><img id="emb" src="${DATA_PNG}"><div style="background:url(${far}/a.png);width:9px;height:9px"></div></body>`,
      css: `body{background:url(${far}/a.png)}@import url(${far}/a.png);`, url: far + '/page' },
    { html: '<body></body>', htmlAttrs: `lang="en"><head><meta http-equiv="Content-Security-Policy" content="default-src *"><img src="${far}/a.png"`, url: far },
    { html: '<body></body>', doctype: `<!DOCTYPE html><img src="${far}/a.png">`, url: far },
    { html: '<body></body>', htmlAttrs: `style="background:url(${far}/a.png)"`, url: far },
  ];
  outside.requests.length = 0;
  for (const step of steps) await loadSnapshot(page, step);
  const first = await page.evaluate(() => {
    const d = document.querySelector('iframe[id^=snap]').contentDocument;
    return { emb: d.getElementById('emb').naturalWidth, live: d.getElementById('live').naturalWidth,
      csp: d.head.firstElementChild.getAttribute('http-equiv') };
  });
  assert.deepEqual(first, { emb: 1, live: 0, csp: 'Content-Security-Policy' });
  // Control: the same hostile root attributes written without the check do reach the server,
  // so the check above is what keeps them out.
  await page.evaluate((attrs) => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-same-origin');
    f.addEventListener('load', resolve, { once: true });
    f.srcdoc = '<!DOCTYPE html><html ' + attrs.replace('a.png', 'control.png') + '><head>' + QLY_SNAPSHOT_CSP + '</head><body></body></html>';
    document.body.appendChild(f);
  }), steps[1].htmlAttrs);
  assert.deepEqual(outside.requests.filter((r) => r !== '/control.png'), []);
  assert.ok(outside.requests.includes('/control.png'), 'without the check the markup would load before the policy');
});

test('the Blob path revokes the previous document', async (t) => {
  const { page } = await openEditor(t);
  const r = await page.evaluate(() => {
    // The https path of the shared helper, exercised directly with a fake frame element.
    const revoked = [];
    const realRevoke = URL.revokeObjectURL;
    URL.revokeObjectURL = (u) => { revoked.push(u); realRevoke(u); };
    const attrs = {};
    const frame = { dataset: { blobUrl: 'blob:old' }, removeAttribute: (a) => { delete attrs[a]; }, set src(v) { attrs.src = v; }, set srcdoc(v) { attrs.srcdoc = v; } };
    setIframeContent(frame, { html: '<body></body>' });
    URL.revokeObjectURL = realRevoke;
    return { revoked, blob: frame.dataset.blobUrl, srcdoc: typeof attrs.srcdoc, usesSrcdoc: QLY_FRAME_USES_SRCDOC };
  });
  assert.deepEqual(r.revoked, ['blob:old']);
  assert.equal(r.blob, undefined, 'the srcdoc path keeps no object URL');
  assert.equal(r.srcdoc, 'string');
  assert.equal(r.usesSrcdoc, true);
});

test('hit testing reaches into shadow roots and nested frames; the wheel chains like a browser', async (t) => {
  const { page } = await openEditor(t);
  const fixture = fs.readFileSync(new URL('../fixtures/editor/scroll-snapshot.html', import.meta.url), 'utf8');
  const id = await loadSnapshot(page, { html: fixture, url: 'https://a.example/' });
  const r = await page.evaluate(async (id) => {
    const f = document.getElementById(id);
    const doc = f.contentDocument;
    const win = f.contentWindow;
    // An open shadow root, built here because the frame runs no script.
    const host = doc.getElementById('host');
    host.attachShadow({ mode: 'open' }).innerHTML = '<div id="inner" style="width:100px;height:30px"></div>';
    const nested = doc.getElementById('nested');
    await new Promise((res) => {
      if (nested.contentDocument && nested.contentDocument.readyState === 'complete' && nested.contentDocument.getElementById('deep')) res();
      else nested.addEventListener('load', res, { once: true });
    });
    const list = doc.getElementById('list');
    const wrap = doc.getElementById('wrap');
    const out = {};
    out.shadow = deepElementFromPoint(doc, 20, 215)?.id;
    out.framed = deepElementFromPoint(doc, 20, 260)?.id;
    out.climb = scrollClimbOut(nested.contentDocument.getElementById('deep'))?.tagName;
    out.climbOut = scrollClimbOut(nested.contentDocument.documentElement)?.id;
    out.climbShadow = scrollClimbOut(host.shadowRoot.getElementById('inner'))?.id;
    out.ancestorList = findScrollAncestor(doc, 20, 20).id;
    out.ancestorWrap = findScrollAncestor(doc, 20, 130) === doc.scrollingElement;
    scrollCapturedPage(doc, win, 20, 20, 0, 40);
    out.listMoved = list.scrollTop;
    list.scrollTop = list.scrollHeight; // at its end: the wheel passes outward
    const pageBefore = win.scrollY;
    scrollCapturedPage(doc, win, 20, 20, 0, 50);
    out.pageAfterListEnd = win.scrollY - pageBefore;
    win.scrollTo(0, 0);
    scrollCapturedPage(doc, win, 20, 130, 0, 30);
    out.wrapTop = wrap.scrollTop;
    out.pageAfterWrap = win.scrollY;
    scrollCapturedPage(doc, win, 20, 130, 0, 100000);
    out.pageMax = win.scrollY;
    doc.body.setAttribute('data-qly-scrollrange', '500,0');
    win.scrollTo(0, 0);
    scrollCapturedPage(doc, win, 20, 130, 0, 100000);
    out.pageRange = win.scrollY;
    doc.body.setAttribute('data-qly-scrollrange', '0,0');
    scrollCapturedPage(doc, win, 20, 130, 0, 100000);
    out.pageZeroRange = win.scrollY;
    doc.body.setAttribute('data-qly-lockscroll', '');
    win.scrollTo(0, 0);
    scrollCapturedPage(doc, win, 20, 130, 0, 100);
    out.locked = win.scrollY;
    list.scrollTop = 0;
    scrollCapturedPage(doc, win, 20, 20, 0, 10);
    out.lockedList = list.scrollTop;
    out.max = doc.body.scrollHeight - win.innerHeight;
    return out;
  }, id);
  assert.equal(r.shadow, 'inner');
  assert.equal(r.framed, 'deep', 'the point is moved by the frame position and its 2px border');
  assert.equal(r.climb, 'BODY');
  assert.equal(r.climbOut, 'nested');
  assert.equal(r.climbShadow, 'host');
  assert.equal(r.ancestorList, 'list');
  assert.equal(r.ancestorWrap, true, 'a wrapper with 3px of overflow is no scroll region');
  assert.equal(r.listMoved, 40);
  assert.equal(r.pageAfterListEnd, 50);
  assert.equal(r.wrapTop, 0);
  assert.equal(r.pageAfterWrap, 30);
  assert.equal(r.pageMax, r.max);
  assert.equal(r.pageRange, 500 - 300);
  assert.equal(r.pageZeroRange, r.max);
  assert.equal(r.locked, 0);
  assert.equal(r.lockedList, 10);
});

test('screenshot of the page', async (t) => {
  const { page } = await openEditor(t);
  await page.evaluate(() => document.fonts.ready);
  const dir = process.env.QLY_BUILD_DIR ? path.join(process.env.QLY_BUILD_DIR, 'screenshots') : path.join(FRONT_OUT, '..', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, 'editor-welcome.png') });
  await page.evaluate(() => {
    emptyState.style.display = 'none';
    settingsPanel.style.display = 'block';
    document.getElementById('recordPrompt').style.display = 'flex';
    document.getElementById('fileMenuDropdown').classList.add('open');
  });
  await page.screenshot({ path: path.join(dir, 'editor-shell.png') });
  const fam = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  assert.match(fam, /^Inter/);
});
