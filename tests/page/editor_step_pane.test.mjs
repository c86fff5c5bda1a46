// The step settings pane in Chromium: controls that change the live stage without a full render
// (colour pickers, box style and thickness, tooltip text and sizes, the arrow picker), the
// way-forward hint, and settings that survive a step switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

async function openEditor(t, steps) {
  const page = await openEditorPage(editor, t, { consoleErrors: true });
  await page.evaluate((s) => applyCapturedSteps(s), steps);
  await revealed(page);
  return page;
}

const revealed = (page) => page.waitForFunction(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1' && typeof currentTooltipRepositionFn === 'function';
});

const renders = (page) => page.evaluate(() => stageRenderGeneration);
const openTab = (page, tab) => page.click(`.tab-btn[data-tab="${tab}"]`);

test('dragging a colour picker restyles the live stage and never renders', async (t) => {
  const page = await openEditor(t, makeSteps(2));
  const gen = await renders(page);
  const frame = await page.evaluate(() => { window.shownFrame = stageWrap.querySelector('iframe'); return true; });
  assert.ok(frame);
  // [picker, step field, what the live stage shows]
  const pickers = [
    ['colorInput', 'color', () => document.querySelector('.zoom-inner .overlay-box').style.getPropertyValue('--c')],
    ['tooltipBgInput', 'tooltipBg', () => document.querySelector('.stage-tooltip').style.getPropertyValue('--tip-bg')],
    ['tooltipBorderInput', 'tooltipBorder', () => document.querySelector('.stage-tooltip').style.getPropertyValue('--tip-border')],
    ['tooltipTextColorInput', 'tooltipTextColor', () => document.querySelector('.stage-tooltip').style.color],
  ];
  for (const [id, field, shown] of pickers) {
    const got = await page.evaluate(([id, field, shownSrc]) => {
      const shownFn = eval('(' + shownSrc + ')');
      const input = document.getElementById(id);
      const seen = [];
      // A drag: many input events, one per colour under the pointer.
      for (let i = 0; i < 30; i++) {
        input.value = '#' + (0x100000 + i * 0x050301).toString(16).slice(-6);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        seen.push(shownFn());
      }
      return { last: input.value, stored: steps[current][field], shown: seen[seen.length - 1], distinct: new Set(seen).size };
    }, [id, field, shown.toString()]);
    assert.equal(got.stored, got.last, id + ' writes the step');
    assert.ok(/^(#|rgb)/.test(got.shown) && got.distinct === 30, id + ' changes the stage on every event: ' + JSON.stringify(got));
  }
  assert.equal(await renders(page), gen, 'no full render');
  assert.ok(await page.evaluate(() => stageWrap.querySelector('iframe') === window.shownFrame), 'the captured page was not reloaded');
});

test('soft halo greys the thickness slider and keeps its stored value', async (t) => {
  const page = await openEditor(t, makeSteps(1, { style: 'pulse', boxThickness: 5 }));
  const gen = await renders(page);
  const state = () => page.evaluate(() => ({
    disabled: boxThicknessInput.disabled,
    opacity: boxThicknessField.style.opacity,
    title: boxThicknessField.title,
    slider: boxThicknessInput.value,
    stored: steps[0].boxThickness,
    boxClass: document.querySelector('.zoom-inner .overlay-box').className,
  }));
  const before = await state();
  assert.deepEqual([before.disabled, before.opacity, before.slider], [false, '', '5']);
  await page.selectOption('#styleInput', 'halo');
  const halo = await state();
  assert.deepEqual([halo.disabled, halo.opacity, halo.title, halo.stored],
    [true, '0.45', 'Soft halo has no outline, so there is nothing to thicken.', 5]);
  assert.match(halo.boxClass, /\bstyle-halo\b/);
  await page.selectOption('#styleInput', 'pulse');
  const pulse = await state();
  assert.deepEqual([pulse.disabled, pulse.opacity, pulse.title, pulse.slider, pulse.stored], [false, '', '', '5', 5]);
  assert.match(pulse.boxClass, /\bstyle-pulse\b/);
  assert.equal(await renders(page), gen, 'the style changes in place');
});

test('settings survive a step switch and back', async (t) => {
  const page = await openEditor(t, makeSteps(2));
  await openTab(page, 'tooltip');
  await page.fill('#tooltipInput', 'Press **Go**');
  await page.click('.arrow-opt[title="Left / Top"]');
  await page.evaluate(() => {
    const set = (id, v, type) => { const el = document.getElementById(id); el.value = v; el.dispatchEvent(new Event(type, { bubbles: true })); };
    set('colorInput', '#ff0000', 'input');
    set('styleInput', 'solid', 'change');
    set('backdropInput', 'heavy', 'change');
    set('advanceInput', 'auto', 'change');
    set('autoDelayInput', '3500', 'input');
    set('tooltipFontSizeInput', '21', 'input');
  });
  const pane = () => page.evaluate(() => ({
    tooltip: tooltipInput.value, color: colorInput.value, style: styleInput.value, backdrop: backdropInput.value,
    advance: advanceInput.value, autoMs: autoDelayInput.value, autoShown: autoDelayField.style.display !== 'none',
    font: tooltipFontSizeInput.value, arrow: (document.querySelector('.arrow-opt.active') || {}).title,
    caption: arrowPosLabel.textContent, tab: document.querySelector('.tab-btn.active').dataset.tab,
  }));
  const edited = { tooltip: 'Press **Go**', color: '#ff0000', style: 'solid', backdrop: 'heavy', advance: 'auto',
    autoMs: '3500', autoShown: true, font: '21', arrow: 'Left / Top', caption: 'Left \u00b7 Top', tab: 'tooltip' };
  assert.deepEqual(await pane(), edited);

  await page.evaluate(() => selectStep(1));
  await revealed(page);
  assert.deepEqual(await pane(), { tooltip: 'Click **Continue** on page 2', color: '#2563eb', style: 'halo',
    backdrop: 'none', advance: 'click', autoMs: '2000', autoShown: false, font: '15', arrow: 'Bottom / Center',
    caption: 'Bottom \u00b7 Center', tab: 'tooltip' }, 'step 2 shows its own values, the Tooltip tab stays open');

  await page.evaluate(() => selectStep(0));
  await revealed(page);
  assert.deepEqual(await pane(), edited, 'step 1 shows what was set on it');
  const tip = await page.evaluate(() => {
    const el = document.querySelector('.stage-tooltip');
    return { html: el.querySelector('.tt-text').innerHTML, arrow: el.querySelector('.tt-arrow-shape').className, font: el.style.fontSize };
  });
  assert.deepEqual(tip, { html: 'Press <b>Go</b>', arrow: 'tt-arrow-shape tt-arrow-w tt-at-start', font: '21px' });
});

test('the arrow picker lights its slot and replaces the live arrow in place', async (t) => {
  const page = await openEditor(t, makeSteps(1, { tooltipArrow: 'w', tooltipArrowAlign: null }));
  await openTab(page, 'tooltip');
  const gen = await renders(page);
  const shown = () => page.evaluate(() => ({
    lit: Array.from(document.querySelectorAll('.arrow-opt.active')).map((b) => b.title),
    caption: arrowPosLabel.textContent,
    mini: arrowMiniArrow.className,
    arrows: Array.from(document.querySelectorAll('.stage-tooltip .tt-arrow-shape')).map((a) => a.className),
    last: document.querySelector('.stage-tooltip').lastElementChild.className,
    stored: [steps[0].tooltipArrow, steps[0].tooltipArrowAlign],
  }));
  // [slot pressed (null: as loaded), lit, caption, miniature, arrow on the stage, stored]
  const cases = [
    [null, 'Left / Middle', 'Left \u00b7 Middle', 'ap-mini mini-w mini-center', 'tt-arrow-shape tt-arrow-w', ['w', 'center']],
    ['Right / Top', 'Right / Top', 'Right \u00b7 Top', 'ap-mini mini-e mini-start', 'tt-arrow-shape tt-arrow-e tt-at-start', ['e', 'start']],
    ['No arrow', 'No arrow', 'No arrow', 'ap-mini mini-none', null, ['none', 'center']],
    ['Right / Middle', 'Right / Middle', 'Right \u00b7 Middle', 'ap-mini mini-e mini-center', 'tt-arrow-shape tt-arrow-e', ['e', 'center']],
  ];
  for (const [press, lit, caption, mini, arrow, stored] of cases) {
    if (press) await page.click(`.arrow-opt[title="${press}"]`);
    const s = await shown();
    assert.deepEqual(s.lit, [lit], String(press));
    assert.equal(s.caption, caption, String(press));
    assert.equal(s.mini, mini, String(press));
    assert.deepEqual(s.arrows, arrow ? [arrow] : [], String(press));
    if (arrow) assert.equal(s.last, arrow, 'the arrow stays the last child');
    if (press) assert.deepEqual(s.stored, stored, String(press));
  }
  assert.equal(await renders(page), gen, 'the arrow never reloads the captured page');
});

test('the arrow picker follows a step whose tooltip is off, and the arrow is there when it is turned on', async (t) => {
  const page = await openEditor(t, makeSteps(2, (i) => (i === 1
    ? { tooltipEnabled: false, tooltipArrow: 'e', tooltipArrowAlign: 'end', tooltipAlign: 'right' } : {})));
  await openTab(page, 'tooltip');
  await page.evaluate(() => selectStep(1));
  await revealed(page);
  const picker = () => page.evaluate(() => ({
    lit: Array.from(document.querySelectorAll('.arrow-opt.active')).map((b) => b.title),
    caption: arrowPosLabel.textContent,
    align: document.querySelector('.align-opt.active:not([data-target])').dataset.align,
  }));
  assert.deepEqual(await picker(), { lit: ['Right / Bottom'], caption: 'Right \u00b7 Bottom', align: 'right' });
  await page.click('.arrow-opt[title="Top / Right"]');
  assert.deepEqual(await picker(), { lit: ['Top / Right'], caption: 'Top \u00b7 Right', align: 'right' });
  await page.click('#tooltipEnabledInput');
  const arrow = await page.evaluate(() => {
    const tip = document.querySelector('.stage-tooltip');
    return [tip.style.display, tip.querySelector('.tt-arrow-shape').className];
  });
  assert.deepEqual(arrow, ['block', 'tt-arrow-shape tt-arrow-n tt-at-end']);
});

test('bold and underline from the keyboard and the bar', async (t) => {
  const page = await openEditor(t, makeSteps(1, { tooltip: 'click Save now' }));
  await openTab(page, 'tooltip');
  const select = (s, e) => page.evaluate(([s, e]) => { tooltipInput.focus(); tooltipInput.setSelectionRange(s, e); }, [s, e]);
  const field = () => page.evaluate(() => ({
    value: tooltipInput.value, sel: [tooltipInput.selectionStart, tooltipInput.selectionEnd],
    focused: document.activeElement === tooltipInput, stored: steps[0].tooltip,
    stage: document.querySelector('.stage-tooltip .tt-text').innerHTML,
  }));
  await select(6, 10);
  await page.keyboard.press('Control+u');
  assert.deepEqual(await field(), { value: 'click __Save__ now', sel: [8, 12], focused: true,
    stored: 'click __Save__ now', stage: 'click <u>Save</u> now' });
  await page.keyboard.press('Control+Alt+b');
  assert.equal((await field()).value, 'click __Save__ now', 'Ctrl+Alt+B is not the bold shortcut');
  // The bar acts on the mouse press, so the field keeps its selection.
  await page.click('#tooltipFormatBar [data-wrap="__"]');
  assert.deepEqual((await field()).value, 'click Save now', 'the markers just outside are removed');
  await select(3, 3);
  await page.click('#tooltipFormatBar [data-wrap="**"] b');
  const empty = await field();
  assert.deepEqual([empty.value, empty.focused], ['click Save now', true], 'no selection: nothing changes, focus stays');
});

test('font sizes clamp at once and the field is rewritten on leaving it', async (t) => {
  const page = await openEditor(t, makeSteps(2));
  await openTab(page, 'tooltip');
  await page.click('.prop-section-header:has-text("Typography")');
  const gen = await renders(page);
  const look = () => page.evaluate(() => ({
    field: tooltipFontSizeInput.value, stored: steps[0].tooltipFontSize,
    warning: tooltipFontSizeWarning.classList.contains('show') ? tooltipFontSizeWarning.textContent : '',
    stage: document.querySelector('.stage-tooltip').style.fontSize,
  }));
  await page.fill('#tooltipFontSizeInput', '40');
  assert.deepEqual(await look(), { field: '40', stored: 32, warning: 'Max font size is 32px, using 32.', stage: '32px' });
  await page.click('#tooltipInput');
  assert.equal((await look()).field, '32', 'rewritten on blur');
  await page.fill('#tooltipFontSizeInput', '');
  assert.deepEqual(await look(), { field: '', stored: 15, warning: '', stage: '15px' });
  await page.fill('#navFontSizeInput', '1');
  const nav = await page.evaluate(() => [navFontSizeInput.value, steps[0].navFontSize, steps[1].navFontSize,
    document.querySelector('.stage-tooltip').style.getPropertyValue('--nav-font-size')]);
  assert.deepEqual(nav, ['1', 8, 15, '8px'], 'typing passes through 1, stored as 8; other steps keep theirs');
  assert.equal(await renders(page), gen);
});

test('the hint says when a change leaves viewers stuck', async (t) => {
  const page = await openEditor(t, makeSteps(1, { tooltipEnabled: false }));
  const hint = () => page.evaluate(() => ({ text: targetEnabledHint.textContent, red: targetEnabledHint.style.color !== '' }));
  assert.deepEqual(await hint(), { text: 'Viewers click this highlight to move to the next step.', red: false });
  await page.selectOption('#advanceInput', 'manual');
  const stuck = await hint();
  assert.ok(stuck.red && /^Nothing for viewers to click/.test(stuck.text), JSON.stringify(stuck));
  await openTab(page, 'tooltip');
  await page.click('#tooltipEnabledInput');
  assert.deepEqual(await hint(), { text: 'Viewers move on with the tooltip\u2019s Back and Next buttons.', red: false });
  await openTab(page, 'target');
  await page.selectOption('#advanceInput', 'auto');
  await page.click('#targetEnabledInput');
  assert.deepEqual(await hint(), { text: 'No highlight on this step. This step moves on by itself after its delay.', red: false });
  assert.equal(await page.evaluate(() => targetOptions.style.opacity), '0.45');
  // Switches of other tabs whose handlers write the setting first: the hint follows them.
  await page.selectOption('#advanceInput', 'manual');
  await page.evaluate(() => {
    showBackNextButtons = false;
    showBackNextToggle.checked = false;
    showBackNextToggle.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal((await hint()).red, true, 'Back/Next switched off leaves the viewer stuck');
  await page.evaluate(() => {
    steps[0].modal = Object.assign({}, steps[0].modal, { enabled: true, showNext: true });
    const box = document.getElementById('modalShowNextInput');
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.deepEqual(await hint(), { text: 'Viewers move on with the modal\u2019s Next button.', red: false });
  await page.evaluate(() => {
    const box = document.getElementById('modalShowNextInput');
    box.checked = false;
    box.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.match((await hint()).text, /^Nothing for viewers to click on this step\. Show the modal/);
});

test('turning the tooltip on removes the modal card and keeps its settings', async (t) => {
  const page = await openEditor(t, makeSteps(1, { tooltipEnabled: false,
    modal: { enabled: true, title: 'Welcome', message: 'Hi', showNext: true } }));
  assert.equal(await page.evaluate(() => document.querySelectorAll('.qly-modal-card').length), 1);
  await openTab(page, 'tooltip');
  await page.click('#tooltipEnabledInput');
  await revealed(page);
  await page.waitForFunction(() => !document.querySelector('.qly-modal-card'));
  const s = await page.evaluate(() => ({
    modal: steps[0].modal.enabled, title: steps[0].modal.title, tooltip: steps[0].tooltipEnabled,
    shown: document.querySelector('.stage-tooltip').style.display,
  }));
  assert.deepEqual(s, { modal: false, title: 'Welcome', tooltip: true, shown: 'block' });
});

test('the modal format bar wraps the modal field that last had the focus, else the message', async (t) => {
  const page = await openEditor(t, makeSteps(1));
  await openTab(page, 'modal');
  await page.evaluate(() => {
    modalTitleInput.value = 'Hello there';
    modalMessageInput.value = 'Read this';
    // A selection made without focusing the field: the bar still knows where to act.
    modalMessageInput.setSelectionRange(0, 4);
  });
  await page.click('#modalFormatBar [data-wrap="**"]');
  assert.deepEqual(await page.evaluate(() => [modalTitleInput.value, modalMessageInput.value]), ['Hello there', '**Read** this']);
  await page.click('#modalTitleInput');
  await page.evaluate(() => modalTitleInput.setSelectionRange(6, 11));
  await page.click('#modalFormatBar [data-wrap="__"]');
  await page.keyboard.press('Control+b');
  assert.deepEqual(await page.evaluate(() => [modalTitleInput.value, modalMessageInput.value]),
    ['Hello __**there**__', '**Read** this']);
});

test('clear anchor, apply to all steps, behaviour and the dark card change the live tooltip in place', async (t) => {
  const page = await openEditor(t, makeSteps(2, (i) => (i === 0
    ? { tooltipAnchorSelector: '#go', tooltipBehavior: 'pulse', tooltipBorder: '#ff0000', tooltipBg: '#fefefe' }
    : { tooltipBorder: '#00ff00', tooltipBg: '#eeeeee' })));
  await openTab(page, 'tooltip');
  const gen = await renders(page);
  assert.equal(await page.evaluate(() => tooltipAnchorInfo.style.display), 'block');
  await page.click('#clearTooltipAnchorBtn');
  assert.deepEqual(await page.evaluate(() => [tooltipAnchorInfo.style.display, steps[0].tooltipAnchorSelector, location.hash]),
    ['none', null, '']);

  await page.click('.prop-section-header:has-text("Colors")');
  await page.click('#applyTooltipBorderAllBtn');
  assert.equal(await page.textContent('#applyTooltipBorderAllBtn'), 'Applied to all tooltips \u2713');
  assert.deepEqual(await page.evaluate(() => steps.map((s) => [s.tooltipBorder, s.tooltipBg])),
    [['#ff0000', '#fefefe'], ['#ff0000', '#eeeeee']], 'only the border colour is copied');
  await page.waitForFunction(() => applyTooltipBorderAllBtn.textContent === 'Apply color to all steps');

  await page.click('.prop-section-header:has-text("Behavior")');
  assert.equal(await page.evaluate(() => tooltipGlowColorField.style.display), '', 'shown for a pulsing tooltip');
  await page.click('#tipPresetDark');
  const dark = await page.evaluate(() => {
    const tip = document.querySelector('.stage-tooltip');
    return { bg: tip.style.background, color: tip.style.color, border: tip.style.getPropertyValue('--tip-border'),
      cls: tip.className, glow: tooltipGlowColorField.style.display, behavior: tooltipBehaviorInput.value,
      next: tip.style.getPropertyValue('--nav-next-bg'), progress: tip.style.getPropertyValue('--progress-color') };
  });
  assert.deepEqual(dark, { bg: 'rgb(34, 34, 34)', color: 'rgb(255, 255, 255)', border: '#222222',
    cls: 'stage-tooltip tt-behavior-none', glow: 'none', behavior: 'none', next: '#1890ff', progress: '#1890ff' });
  await page.selectOption('#tooltipBehaviorInput', 'soft');
  assert.deepEqual(await page.evaluate(() => [tooltipGlowColorField.style.display, document.querySelector('.stage-tooltip').className]),
    ['block', 'stage-tooltip tt-behavior-soft']);
  assert.equal(await renders(page), gen, 'none of these reloads the captured page');
});
