// The editor around the steps in Chromium with the fake shell: title page and completion step on
// the canvas, the checklist dialog and its preview, New Demo and Clear All Steps, outside links,
// the File and Publish menus with the build line, and the diagnostics mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const shots = process.env.QLY_SCREENSHOT_DIR;
const editor = editorPages();

const BUILD = { build: '0123456789abcdef', player: 'fedcba9876543210', version: '1.0.3' };

const openEditor = (t, { shell = { build_info: BUILD }, storage } = {}) =>
  openEditorPage(editor, t, { shell, storage, prepare: (page) => {
    page.on('dialog', (d) => { page.pageErrors.push('native dialog ' + d.message()); d.dismiss(); });
  } });

const load = (page, steps) => page.evaluate((s) => applyCapturedSteps(s), steps);

const shownCardStage = (page, kind) => page.waitForFunction((k) => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1' && s[0].dataset.card === k;
}, kind);

const calls = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

test('title page and completion step: drawn over the blurred first and last step, edited in place', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(3));
  // What a project file may carry: CSS in the alignment, blur and delay out of range.
  await page.evaluate(() => {
    titlePage = { enabled: true, title: 'Hello <b>there</b>', textAlign: 'left;background:red', blur: 99, appearDelay: -2, appearFrom: 'spiral' };
  });
  await page.click('#titlePageStepItem');
  await shownCardStage(page, 'titlePage');
  const frameText = () => page.evaluate(() => {
    const f = stageWrap.querySelector('.stage iframe');
    return f.contentDocument.body.textContent.slice(0, 6);
  });
  await page.waitForFunction(() => /Page 1/.test(stageWrap.querySelector('.stage iframe').contentDocument?.body?.textContent || ''));
  let card = await page.evaluate(() => {
    const c = stageWrap.querySelector('.tpp-card');
    const f = stageWrap.querySelector('.stage iframe');
    return { style: c.getAttribute('style'), align: c.style.textAlign, h2: c.querySelector('h2').textContent,
      p: c.querySelector('p').textContent, filter: f.style.filter, delay: c.style.getPropertyValue('--card-appear-delay'),
      y: c.style.getPropertyValue('--card-appear-y'), pane: titlePageSettingsSection.style.display,
      step: stepSettingsSection.style.display, welcome: emptyState.style.display, blurLabel: titlePageBlurValue.textContent,
      leftActive: document.querySelector('.align-opt[data-target="titlePage"][data-align="center"]').classList.contains('active') };
  });
  assert.equal(card.align, 'center', 'the injected alignment is dropped');
  assert.ok(!/red/.test(card.style));
  assert.equal(card.h2, 'Hello <b>there</b>', 'the title is text');
  assert.match(card.p, /^In this demo/);
  assert.equal(card.filter, 'blur(4px)');
  assert.equal(card.delay, '0s');
  assert.equal(card.y, '-28px', 'an unknown entrance comes from the top');
  assert.deepEqual([card.pane, card.step, card.welcome, card.blurLabel, card.leftActive], ['', 'none', 'none', '4px', true]);
  if (shots) await page.screenshot({ path: path.join(shots, 'editor-title-page.png') });

  // Typing, alignment and blur change the shown stage in place: same stage, same frame.
  await page.evaluate(() => { window.keptFrame = stageWrap.querySelector('.stage iframe'); });
  await page.fill('#titlePageTitle', '');
  await page.click('.align-opt[data-target="titlePage"][data-align="right"]');
  await page.locator('#titlePageBlurInput').fill('12');
  card = await page.evaluate(() => ({
    h2: stageWrap.querySelector('.tpp-card h2').textContent, align: stageWrap.querySelector('.tpp-card').style.textAlign,
    filter: stageWrap.querySelector('.stage iframe').style.filter, same: stageWrap.querySelector('.stage iframe') === window.keptFrame,
    stages: stageWrap.querySelectorAll('.stage').length, rec: [titlePage.title, titlePage.textAlign, titlePage.blur],
    label: titlePageBlurValue.textContent }));
  assert.deepEqual(card, { h2: 'Interactive Product Demo', align: 'right', filter: 'blur(12px)', same: true, stages: 1,
    rec: ['', 'right', 12], label: '12px' });
  assert.equal(await frameText(), 'Page 1');

  await page.click('#completionStepItem');
  await shownCardStage(page, 'completionStep');
  await page.waitForFunction(() => /Page 3/.test(stageWrap.querySelector('.stage iframe').contentDocument?.body?.textContent || ''));
  const done = await page.evaluate(() => ({
    h2: stageWrap.querySelector('.tpp-card h2').textContent, dim: !!stageWrap.querySelector('.card-stage-dim'),
    title: titlePageSettingsSection.style.display, pane: completionStepSettingsSection.style.display,
    active: [titlePageStepItem.classList.contains('active'), completionStepItem.classList.contains('active')] }));
  assert.deepEqual(done, { h2: 'Complete', dim: true, title: 'none', pane: '', active: [false, true] });
  if (shots) await page.screenshot({ path: path.join(shots, 'editor-completion-step.png') });

  await page.click('.step-item >> nth=1');
  assert.equal(await page.evaluate(() => [stepSettingsSection.style.display, stepPaneHeading.textContent, viewingCompletionStep].join()),
    ',Step 1,false');
});

test('a card screen without steps is a 1280 by 800 dark stage, revealed at once', async (t) => {
  const page = await openEditor(t);
  await page.evaluate(() => { viewingTitlePage = true; renderTitlePageStage(); });
  const st = await page.evaluate(() => {
    const s = stageWrap.querySelector('.stage');
    return { shown: s.style.opacity, ratio: Math.round(parseFloat(s.style.width) / parseFloat(s.style.height) * 1000) / 1000,
      frames: s.querySelectorAll('iframe').length };
  });
  assert.deepEqual(st, { shown: '1', ratio: 1.6, frames: 0 });
});

test('checklist: one dialog, links that follow their step, the launcher dropped on the stage, the panel placed', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(4));
  await page.evaluate(() => {
    checklist.enabled = true;
    checklist.launcherPos = null;
    checklist.position = 'top-right';
    checklist.items = [{ id: 'a', text: 'Open <it>', stepIndex: 2 }, { id: 'b', text: '', stepIndex: 7 }, { id: 'c', text: 'Manual', stepIndex: null }];
  });
  await page.click('#fileMenuBtn');
  await page.click('#checklistSettingsMenuBtn');
  await page.waitForSelector('#demoChecklistLauncher');
  await page.evaluate(() => showChecklistSettingsModal());
  assert.equal(await page.locator('.checklist-settings-backdrop').count(), 1, 'asking again keeps one dialog');
  assert.deepEqual(await page.locator('.checklist-item-step').evaluateAll((s) => s.map((x) => x.value)), ['2', '', '']);
  assert.deepEqual(await page.locator('#demoChecklistPanel .demo-checklist-item').evaluateAll((r) => r.map((x) => x.className)),
    ['demo-checklist-item checked linked', 'demo-checklist-item', 'demo-checklist-item'], 'a link past the last step is a manual item');
  assert.equal(await page.locator('#demoChecklistPanel .demo-checklist-item-text').first().textContent(), 'Open <it>');
  assert.equal(await page.locator('#demoChecklistLauncher').textContent(), 'Get started 1/3');
  if (shots) await page.screenshot({ path: path.join(shots, 'editor-checklist.png') });

  // The legacy corner: 75% across, 6% down the stage.
  // Measured once the panel's pop-in has ended: its scale and slide move the box while it runs.
  const geo = () => page.evaluate(async () => {
    await Promise.all(demoChecklistPanel.getAnimations().map((a) => a.finished));
    const s = stageWrap.querySelector('.stage').getBoundingClientRect();
    const l = demoChecklistLauncher.getBoundingClientRect();
    const p = demoChecklistPanel.getBoundingClientRect();
    const w = stageWrap.getBoundingClientRect();
    return { fx: (l.left - s.left) / s.width, fy: (l.top - s.top) / s.height, l, p, s, w, pos: checklist.launcherPos };
  });
  let g = await geo();
  assert.ok(Math.abs(g.fx - 0.75) < 0.01 && Math.abs(g.fy - 0.06) < 0.01, JSON.stringify([g.fx, g.fy]));
  assert.ok(Math.abs(g.p.top - g.l.bottom - 12) <= 1, 'upper half: the panel opens below ' + JSON.stringify([g.l, g.p]));
  assert.ok(g.w.right - g.p.right >= 11.5, 'near the right edge the panel is pushed inside');

  // Reorder in the sidebar: the link follows its step; the dialog's select shows it.
  await page.evaluate(() => { dragSrcIndex = 2; applyStepReorder(0, false); dragSrcIndex = null; });
  assert.deepEqual(await page.evaluate(() => checklist.items.map((i) => i.stepIndex)), [0, 7, null]);
  await page.evaluate(() => deleteStep(0));
  assert.deepEqual(await page.evaluate(() => checklist.items.map((i) => i.stepIndex)), [null, 7, null]);

  // Drop the launcher exactly on the stage's top-left corner.
  const l = page.locator('#demoChecklistLauncher');
  const lb = await l.boundingBox();
  await page.mouse.move(lb.x + 5, lb.y + 5);
  await page.mouse.down();
  await page.mouse.move(g.s.left + 200, g.s.top + 200, { steps: 3 });
  await page.mouse.move(g.s.left + 5, g.s.top + 5, { steps: 3 });
  await page.mouse.up();
  g = await geo();
  assert.deepEqual(g.pos, { x: 0, y: 0 });
  assert.equal(await page.evaluate(() => checklist.position), 'top-right', 'the legacy corner is left as it was');
  // Dragged into the lower half: the panel opens above the launcher.
  await page.evaluate(() => { checklist.launcherPos = { x: 0.02, y: 0.9 }; renderChecklistEditorPreview(); });
  g = await geo();
  assert.ok(Math.abs(g.l.top - g.p.bottom - 12) <= 1, 'lower half: the panel opens above');

  // Docked away from the launcher (now on the left): at the right edge. Moved by its header, far
  // left it keeps 128px on screen, and it opens again where it was left.
  const box = () => page.evaluate(() => {
    const r = document.querySelector('.checklist-settings-backdrop .modal').getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), w: Math.round(r.width) };
  });
  let b = await box();
  assert.equal(1400 - b.right, 28, 'docked 28px from the right edge');
  await page.mouse.move(b.left + 40, b.top + 15);
  await page.mouse.down();
  await page.mouse.move(b.left - 2000, b.top + 60, { steps: 4 });
  await page.mouse.up();
  b = await box();
  assert.equal(b.left, 128 - b.w);
  await page.click('#closeChecklistSettings');
  assert.deepEqual(await page.evaluate(() => [!!document.getElementById('demoChecklistLauncher'), currentChecklistRepositionFn]), [false, null]);
  await page.evaluate(() => showChecklistSettingsModal());
  assert.equal((await box()).left, 128 - b.w, 'reopened where it was left');
  await page.click('#closeChecklistSettings');
});

test('New Demo: nothing asked on an empty demo; Cancel keeps everything; confirmed, cards reset, branding kept, indexing off', async (t) => {
  const page = await openEditor(t);
  await page.evaluate(() => { steps = []; });
  await page.evaluate(() => newDemoFromMenu());
  assert.equal(await page.locator('.modal-backdrop.open').count(), 0, 'an empty demo asks nothing');
  assert.equal(await page.evaluate(() => emptyState.style.display), '');

  await load(page, makeSteps(2));
  await page.evaluate(() => {
    titlePage.title = 'Kept?';
    completionStep.blur = 9;
    brandingText = 'Acme';
    demoIndexable = true;
    projectName = 'Demo one';
    checklist.items = [{ id: 'x', text: 'A', stepIndex: 1 }];
  });
  await page.click('#fileMenuBtn');
  await page.click('#startNewProjectMenuBtn');
  const ok = page.locator('#confirmModalOk');
  await ok.waitFor();
  assert.deepEqual(await ok.evaluate((b) => [b.textContent, getComputedStyle(b).backgroundColor, document.activeElement.id]),
    ['Clear the editor', 'rgb(220, 38, 38)', 'confirmModalCancel'], 'a destructive action, the safe answer focused');
  await page.click('#confirmModalCancel');
  assert.deepEqual(await page.evaluate(() => [steps.length, titlePage.title, projectName, demoIndexable]), [2, 'Kept?', 'Demo one', true]);

  await page.click('#fileMenuBtn');
  await page.click('#startNewProjectMenuBtn');
  await page.click('#confirmModalOk');
  await page.waitForFunction(() => steps.length === 0);
  const after = await page.evaluate(() => ({
    title: titlePage, done: completionStep, branding: brandingText, indexable: demoIndexable, sw: demoIndexableSwitch.checked,
    name: projectName, links: checklist.items.map((i) => i.stepIndex), welcome: emptyState.style.display,
    stages: stageWrap.querySelectorAll('.stage').length, save: saveProjectBtn.disabled, panel: settingsPanel.style.display }));
  assert.deepEqual(after.title, { enabled: false, title: '', description: '', buttonText: 'Start Demo', blur: 4, textAlign: 'center', appearDelay: 0, appearFrom: 'top' });
  assert.equal(after.done.title, 'Complete');
  assert.equal(after.done.blur, 4);
  assert.deepEqual([after.branding, after.indexable, after.sw, after.name, after.links, after.welcome, after.stages, after.save, after.panel],
    ['Acme', false, false, '', [1], '', 0, true, 'none']);
});

// Each way to a different demo, from an open demo whose identity is all set. Clear All Steps keeps
// the demo, so it keeps the identity too.
const IDENTITY = { publishedDemoId: 'old-demo', localProjectId: 'local-1', currentProjectPath: '/p/old.qly',
  lastPublishedSignature: 'sig-1', projectName: 'Old demo', projectSavedToFile: true };
const CLEARED = { publishedDemoId: null, localProjectId: null, currentProjectPath: null, lastPublishedSignature: null,
  projectName: '', projectSavedToFile: false };
const FRESH_DEMO_WAYS = [
  ['a new set of steps', CLEARED, (page) => load(page, makeSteps(1))],
  ['New Demo', CLEARED, async (page) => {
    await page.click('#fileMenuBtn');
    await page.click('#startNewProjectMenuBtn');
    await page.click('#confirmModalOk');
  }],
  ['Start New Demo on the welcome screen', CLEARED, async (page) => {
    await page.evaluate(() => { emptyState.style.display = ''; });
    await page.click('#flStartRecordingBtn');
  }],
  ['Clear All Steps', IDENTITY, async (page) => {
    await page.click('#fileMenuBtn');
    await page.click('#clearAllStepsMenuBtn');
    await page.click('#confirmClearStepsBtn');
  }],
];

test('every way to a different demo clears the whole project identity; Clear All Steps keeps it', async (t) => {
  for (const [way, want, act] of FRESH_DEMO_WAYS) {
    const page = await openEditor(t);
    await load(page, makeSteps(2));
    await page.evaluate((id) => {
      ({ publishedDemoId, localProjectId, currentProjectPath, lastPublishedSignature, projectName, projectSavedToFile } = id);
    }, IDENTITY);
    await act(page);
    await page.waitForFunction(() => !document.querySelector('.modal-backdrop.open'));
    const got = await page.evaluate(() => ({ publishedDemoId, localProjectId, currentProjectPath, lastPublishedSignature,
      projectName, projectSavedToFile }));
    assert.deepEqual(got, want, way);
    await page.close();
  }
});

test('New Demo and Clear All Steps keep the checklist and its step links for the next recording', async (t) => {
  const ways = [['New Demo', 'startNewProjectMenuBtn', '#confirmModalOk'],
    ['Clear All Steps', 'clearAllStepsMenuBtn', '#confirmClearStepsBtn']];
  for (const [way, item, confirm] of ways) {
    const page = await openEditor(t);
    await load(page, makeSteps(3));
    await page.evaluate(() => {
      checklist.enabled = true;
      checklist.items = [{ id: 'a', text: 'Sign in', stepIndex: 0 }, { id: 'b', text: 'Open report', stepIndex: 2 },
        { id: 'c', text: 'Read the docs', stepIndex: null }];
      renderSidebar();
    });
    await page.click('#fileMenuBtn');
    await page.click('#' + item);
    await page.click(confirm);
    await page.waitForFunction(() => steps.length === 0);
    const links = () => page.evaluate(() => checklist.items.map((i) => [i.text, i.stepIndex]));
    const kept = [['Sign in', 0], ['Open report', 2], ['Read the docs', null]];
    assert.deepEqual(await links(), kept, way);
    assert.equal(await page.evaluate(() => checklist.enabled), true, way);
    // The next recording: three steps, then the first one deleted; the link follows its step again.
    await page.evaluate((s) => {
      if (emptyState.style.display !== 'none') startNewDemo();
      s.forEach((x) => appendLiveCapturedStep(x));
    }, makeSteps(3));
    assert.deepEqual(await links(), kept, way + ': bound to the new steps');
    await page.evaluate(() => { steps.splice(0, 1); renderSidebar(); });
    assert.deepEqual(await links(), [['Sign in', null], ['Open report', 1], ['Read the docs', null]], way + ': follows');
    await page.close();
  }
});

test('Clear All Steps keeps the demo open; "don\'t show this again" stores its key', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(2));
  await page.evaluate(() => { titlePage.title = 'Stays'; projectName = 'P'; });
  await page.click('#fileMenuBtn');
  await page.click('#clearAllStepsMenuBtn');
  await page.waitForSelector('#clearStepsModal.open');
  await page.click('#clearStepsModal .switch');
  await page.click('#confirmClearStepsBtn');
  assert.deepEqual(await page.evaluate(() => [steps.length, titlePage.title, projectName, emptyState.style.display,
    localStorage.getItem('quillory_hide_clear_steps_confirm'), clearStepsModal.classList.contains('open')]),
  [0, 'Stays', 'P', 'none', '1', false]);
  await load(page, makeSteps(1));
  await page.click('#fileMenuBtn');
  await page.click('#clearAllStepsMenuBtn');
  assert.deepEqual(await page.evaluate(() => [steps.length, clearStepsModal.classList.contains('open')]), [0, false], 'no question the second time');
});

test('the whole welcome screen is in view, from the smallest window to the default one', async (t) => {
  const IDS = ['flHelpBtn', 'flStartRecordingBtn', 'flOpenDemoBtn', 'flConnDot', 'flConnTitle', 'flConnSub', 'flGetExtChrome',
    'flGetExtEdge', 'flMyDemosLink', 'flQuickStartLink'];
  for (const viewport of [{ width: 1000, height: 640 }, { width: 1400, height: 900 }]) {
    const page = await openEditorPage(editor, t, { viewport, shell: { build_info: BUILD } });
    // As on a first run: the extension was never seen, so its download links show.
    await page.evaluate(() => { document.getElementById('flGetExtRow').style.display = ''; });
    const r = await page.evaluate((ids) => {
      const out = ids.concat(['last How it works row']).filter((id) => {
        const el = id.startsWith('fl') ? document.getElementById(id) : document.querySelector('.fl-step-row:last-child');
        const b = el.getBoundingClientRect();
        return !(b.width > 0 && b.top >= 0 && b.left >= 0 && b.bottom <= innerHeight && b.right <= innerWidth);
      });
      return { out, scrolls: emptyState.scrollHeight > emptyState.clientHeight };
    }, IDS);
    assert.deepEqual(r, { out: [], scrolls: false }, viewport.width + ' by ' + viewport.height);
    await page.close();
  }
});

test('outside links go through open_external', async (t) => {
  const page = await openEditor(t);
  await page.click('#flQuickStartLink');
  await page.evaluate(() => document.getElementById('flGetExtRow').style.display = '');
  await page.click('#flGetExtChrome');
  await page.click('#flGetExtEdge');
  const urls = (await calls(page, 'open_external')).map((a) => a.url);
  assert.equal(urls.length, 3);
  urls.forEach((u) => assert.match(u, /^https:\/\//));
  assert.equal(page.url(), editor.url + '/index.html', 'the page itself went nowhere');
});

test('the build line: an answer, null, a failure, no shell', async (t) => {
  const cases = [
    [{ build_info: BUILD }, 'v1.0.3   build 01234567   player fedcba98'],
    [{ build_info: null }, 'build…'],
    [{ build_info: { reject: 'boom' } }, 'build unknown'],
    [null, 'build unavailable'],
  ];
  for (const [shell, want] of cases) {
    const page = await openEditor(t, { shell });
    await page.waitForFunction((w) => buildIdLine.textContent === w, want);
    if (shell && 'build_info' in shell) assert.equal((await calls(page, 'build_info')).length, 1);
  }
});

test('menus: one open at a time, the switch and the info button keep it open, Escape closes popover then menu', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(1));
  await page.evaluate(() => { publishBtn.disabled = false; });
  const open = () => page.evaluate(() => [fileMenuDropdown.classList.contains('open'), publishMenuDropdown.classList.contains('open'),
    fmDiscoveryHelp.classList.contains('open')]);
  await page.click('#fileMenuBtn');
  await page.click('#fmDiscoveryInfoBtn');
  await page.click('#demoIndexableSwitch');
  assert.deepEqual(await open(), [true, false, true]);
  assert.equal(await page.evaluate(() => demoIndexable), true);
  if (shots) await page.screenshot({ path: path.join(shots, 'editor-file-menu.png') });
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), [true, false, false]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fmDiscoveryInfoBtn');
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), [false, false, false]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fileMenuBtn');

  await page.click('#fileMenuBtn');
  await page.click('#publishBtn');
  assert.deepEqual(await open(), [false, true, false], 'opening one closes the other');
  if (shots) await page.screenshot({ path: path.join(shots, 'editor-publish-menu.png') });
  await page.mouse.click(700, 800);
  assert.deepEqual(await open(), [false, false, false], 'a click outside closes it');

  // Rows hand over to the other actions, and close the menu.
  await page.evaluate(() => {
    window.called = [];
    window.openProjectAs = () => window.called.push('open');
    // The background connection check calls it with false on its own timer: only the row's call counts.
    window.runDiagnosticsCheck = (m) => { if (m !== false) window.called.push('diag ' + m); };
    window.showMyCloudPublishedDemosPanel = () => window.called.push('cloud');
    exportBtn.disabled = false;
    exportBtn.addEventListener('click', () => window.called.push('export'));
  });
  for (const id of ['openProjectMenuBtn', 'runDiagnosticsBtn', 'myCloudDemosMenuBtn']) {
    await page.click('#fileMenuBtn');
    await page.click('#' + id);
  }
  await page.click('#publishBtn');
  await page.click('#exportHtmlMenuBtn');
  assert.deepEqual(await page.evaluate(() => window.called), ['open', 'diag true', 'cloud', 'export']);
  assert.deepEqual(await open(), [false, false, false]);
});

test('diagnostics: off shows nothing anywhere; Ctrl+Shift+D shows note, badges and pill at once', async (t) => {
  const warned = makeSteps(2, (i) => (i === 0 ? { captureWarnings: [{ code: 'style-drift', count: 3 }, { code: 'images-broken' },
    { code: 'constructor', count: 'x', message: '<b>markup</b>' }] } : {}));
  const page = await openEditor(t);
  await load(page, warned);
  const seen = () => page.evaluate(() => ({ note: fidelityNote.style.display, body: fidelityNoteBody.textContent,
    flags: document.querySelectorAll('.step-flag').length, pill: !!document.getElementById('qlyDevPill') }));
  assert.deepEqual(await seen(), { note: 'none', body: '', flags: 0, pill: false });
  await page.keyboard.press('Control+Shift+D');
  const on = await seen();
  assert.deepEqual([on.note, on.flags, on.pill], ['flex', 1, true]);
  const lines = await page.locator('#fidelityNoteBody > .fn-line').allTextContents();
  assert.equal(lines[0], '\u26A0 Text style drift vs live app: 3');
  assert.equal(lines[2], '\u26A0 Images broken in replay: 1');
  assert.equal(lines[3], '\u2713 Referenced files that failed to embed: 0');
  assert.equal(lines[6], '\u26A0 constructor: 1', 'an unknown code, even this one, is its own line');
  assert.ok(lines.includes('<b>markup</b>'), 'messages are text');
  assert.equal(await page.locator('.step-flag').getAttribute('title'), 'style-drift \u00D73, images-broken \u00D71, constructor \u00D71');
  assert.equal(await page.locator('.step-flag b').textContent(), '5');
  assert.equal(await page.evaluate(() => localStorage.getItem('qlyDevDiag')), '1');
  await page.click('#titlePageStepItem');
  assert.equal(await page.evaluate(() => fidelityNote.style.display), 'none', 'no step on the canvas, no note');
  await page.keyboard.press('Control+Shift+D');
  await page.click('.step-item >> nth=1');
  assert.deepEqual(await seen(), { note: 'none', body: '', flags: 0, pill: false });
});

test('diagnostics: the note follows the step on the canvas', async (t) => {
  const page = await openEditor(t);
  await load(page, makeSteps(2, (i) => (i === 1 ? { captureWarnings: [{ code: 'layout-drift', count: 2 }] } : {})));
  await page.keyboard.press('Control+Shift+D');
  const noteOn = async (i) => {
    await page.click(`#stepList .step-item >> nth=${i}`);
    await page.waitForFunction((n) => renderedStep() === steps[n], i);
    return page.evaluate(() => fidelityNoteBody.querySelectorAll('.fn-line')[1].textContent);
  };
  assert.equal(await noteOn(1), '\u26A0 Visible elements missing/collapsed in replay: 2');
  assert.equal(await noteOn(0), '\u2713 Visible elements missing/collapsed in replay: 0');
});
