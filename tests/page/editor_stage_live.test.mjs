// The one stage that edits reach: in-place updates while a full render waits for its frame,
// per-render hooks across a step switch, the step a panel handler writes, and the panel sync of
// a focused control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

const openEditor = (t) => openEditorPage(editor, t, { consoleErrors: true });

const revealed = (page) => page.waitForFunction(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1' && liveStageCtx() && liveStageCtx().tooltipPlaced;
});

// What the shown stage draws for the step, beside what the step holds.
const shown = (page) => page.evaluate(() => {
  const st = stageWrap.querySelector('.stage');
  const box = st.querySelector('.zoom-inner .overlay-box');
  const tip = st.querySelector('.stage-tooltip');
  const arrow = tip.querySelector('.tt-arrow-shape');
  const s = liveStageCtx().step;
  return {
    drawn: { color: box.style.getPropertyValue('--c'), border: tip.style.getPropertyValue('--tip-border'),
      text: tip.querySelector('.tt-text') ? tip.querySelector('.tt-text').textContent : null,
      arrow: arrow ? arrow.className : 'none', tipShown: tip.style.display !== 'none',
      page: st.querySelector('iframe').contentDocument.body.textContent.slice(0, 6) },
    step: { color: s.color, border: s.tooltipBorder, text: s.tooltip, arrow: 'tt-arrow-shape tt-arrow-' + s.tooltipArrow,
      tipShown: s.tooltipEnabled },
  };
});

test('edits made while a render waits for its frame reach the stage that is revealed', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
  await revealed(page);
  const r = await page.evaluate(() => {
    const gen = stageRenderGeneration;
    renderStage();
    // As the controls do it: write the rendered step, then update in place or render.
    const s = renderedStep();
    s.color = '#ff0000';
    const color = liveTargetColor(s);
    s.tooltipBorder = '#123456';
    const border = liveTooltipBorder(s);
    s.tooltipArrow = 'w';
    // The tooltip text as its field writes it: the pending reveal draws the card from the step.
    tooltipInput.value = 'Edited text';
    tooltipInput.dispatchEvent(new Event('input'));
    [color, border].forEach(liveOrRender);
    return { landed: [color, border], renders: stageRenderGeneration - gen, stages: stageWrap.querySelectorAll('.stage').length };
  });
  assert.deepEqual(r, { landed: [true, true], renders: 1, stages: 2 }, 'in place, no further render');
  await revealed(page);
  const a = await shown(page);
  assert.deepEqual(a.drawn, { color: '#ff0000', border: '#123456', text: 'Edited text', arrow: a.step.arrow, tipShown: true, page: 'Page 1' });
  assert.equal(a.step.arrow, 'tt-arrow-shape tt-arrow-w');

  // After the reveal the same edits land on the shown stage at once.
  const after = await page.evaluate(() => {
    const s = renderedStep();
    s.color = '#00aa00';
    const gen = stageRenderGeneration;
    tooltipInput.value = 'Again';
    tooltipInput.dispatchEvent(new Event('input'));
    return [liveTargetColor(s), stageRenderGeneration - gen];
  });
  assert.deepEqual(after, [true, 0]);
  const b = await shown(page);
  assert.deepEqual([b.drawn.color, b.drawn.text], ['#00aa00', 'Again']);
  // An edit for a step the stage does not show never claims to have landed.
  assert.deepEqual(await page.evaluate(() => [liveTargetColor(steps[1]), liveTooltipBorder(steps[1])]), [false, false]);
});

test('a step switch clears the previous render\'s hooks until the new stage is revealed', async (t) => {
  const page = await openEditor(t);
  // The drags of a render set the zoom preview while they are built.
  await page.evaluate(() => { window.installStageDrags = (ctx) => { currentZoomPreviewFn = () => 'preview of ' + ctx.step.url.slice(-6); }; });
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
  await revealed(page);
  const r = await page.evaluate(() => {
    const oldReposition = currentTooltipRepositionFn;
    const oldPreview = currentZoomPreviewFn;
    const oldTip = stageTipEl();
    current = 1;
    renderStage();
    const cleared = [currentTooltipRepositionFn, currentZoomPreviewFn];
    // The tooltip switch, used before the new stage is revealed.
    const s = renderedStep();
    tooltipEnabledInput.checked = false;
    tooltipEnabledInput.dispatchEvent(new Event('change'));
    // Stale references held by someone do nothing either: the old card is not redrawn.
    oldTip.innerHTML = 'untouched';
    oldReposition();
    return { cleared, wrote: s === steps[1], first: steps[0].tooltipEnabled, stale: oldPreview(), oldTip: oldTip.innerHTML };
  });
  assert.deepEqual(r, { cleared: [null, null], wrote: true, first: true, stale: undefined, oldTip: 'untouched' });
  await revealed(page);
  const a = await shown(page);
  assert.equal(a.drawn.page, 'Page 2');
  assert.equal(a.drawn.tipShown, false);
  assert.equal(await page.evaluate(() => currentZoomPreviewFn()), 'preview of page/2');
});

test('panel edits go to the rendered step even when a step is inserted before it', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((s) => { applyCapturedSteps(s); current = 1; renderStage(); }, makeSteps(2));
  await revealed(page);
  const r = await page.evaluate((extra) => {
    const shownStep = steps[1];
    steps.unshift(normalizeStep(extra));
    return { same: renderedStep() === shownStep, moved: steps[current] !== shownStep };
  }, makeSteps(3)[2]);
  assert.deepEqual(r, { same: true, moved: true });
  // On the title page there is no step to write.
  assert.equal(await page.evaluate(() => { viewingTitlePage = true; stageRenderGeneration++; return renderedStep(); }), null);
});

test('a focused field keeps its text while its step re-renders and takes the next step\'s on a switch', async (t) => {
  const page = await openEditor(t);
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(2));
  await revealed(page);
  await page.click('.tab-btn[data-tab="tooltip"]');
  await page.focus('#tooltipInput');
  await page.keyboard.press('End');
  await page.keyboard.type(' typed');
  const same = await page.evaluate(() => {
    steps[0].tooltip = 'Changed elsewhere';
    renderStage();
    return document.getElementById('tooltipInput').value;
  });
  assert.equal(same, 'Click **Continue** on page 1 typed', 'not rewritten under the author\'s hands');
  const switched = await page.evaluate(() => {
    current = 1;
    renderStage();
    return [document.getElementById('tooltipInput').value, document.activeElement.id];
  });
  assert.deepEqual(switched, ['Click **Continue** on page 2', 'tooltipInput']);
});

// The snapshot frame runs no script, so a <noscript> the live page never showed is laid out in
// the flow and pushes the stamped button 16 px down until it is removed.
test('a capture with in-flow noscript keeps its recorded scroll and box', async (t) => {
  const page = await openEditor(t);
  const html = '<body style="margin:0"><noscript><div style="height:16px">enable scripts</div></noscript>' +
    '<div style="height:600px"></div><button data-qly-tgt style="display:block;width:160px;height:40px;margin:0">Go</button>' +
    '<div style="height:3000px"></div></body>';
  const step = makeSteps(1, { html, scrollY: 200, rect: { x: 0, y: 400, w: 160, h: 40 }, clickPoint: { x: 80, y: 420 } })[0];
  await page.evaluate((s) => applyCapturedSteps([s]), step);
  await revealed(page);
  const r = await page.evaluate(() => ({ scrollY: steps[0].scrollY, y: steps[0].rect.y,
    frameY: stageWrap.querySelector('.stage iframe').contentWindow.scrollY }));
  assert.deepEqual(r, { scrollY: 200, y: 400, frameY: 200 });
});

test('the stage restores the recorded scroll of inner containers and drops inert noscript', async (t) => {
  const page = await openEditor(t);
  const html = '<body style="margin:0"><div id="pane" data-qly-scroll="120,0" style="height:200px;overflow:auto">' +
    '<div style="height:1000px">tall</div></div><noscript><p>enable scripts</p></noscript></body>';
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(1, { html }));
  await revealed(page);
  const r = await page.evaluate(() => {
    const d = stageWrap.querySelector('.stage iframe').contentDocument;
    return { top: d.getElementById('pane').scrollTop, noscript: d.querySelectorAll('noscript').length };
  });
  assert.deepEqual(r, { top: 120, noscript: 0 });
});
