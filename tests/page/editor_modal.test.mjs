// Modal card steps on the editor's stage and the Modal tab, in Chromium: the card drawn with the
// players' markup and sheet, its width, in-place redraws that never rebuild the stage, the
// size boxes, presets, the background layer, and the tooltip/modal switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

export const openEditor = (t) => openEditorPage(editor, t, { consoleErrors: true });

const revealed = (page) => page.waitForFunction(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1';
});

async function loadSteps(page, steps) {
  await page.evaluate((s) => applyCapturedSteps(s), steps);
  await revealed(page);
}

// The Modal tab in front with every section open, as an author would have it.
const openModalTab = (page) => page.evaluate(() => {
  document.querySelector('.tab-btn[data-tab="modal"]').click();
  document.querySelectorAll('#tab-modal .prop-section').forEach((s) => s.classList.remove('collapsed'));
});

const modalStepFields = (modal, extra = {}) => ({ tooltipEnabled: false, modal: { enabled: true, ...modal }, ...extra });

test('a modal step on the stage: the players\' markup and look, centred, at the stage scale', async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(3, (i) => (i === 1 ? modalStepFields({
    title: 'Hello <b>there</b> **bold**', message: 'Line one\n<script>x()</script>', showProgress: true,
    backLabel: '', buttonLabel: 'Go on',
  }) : {})));
  await page.evaluate(() => { current = 1; renderStage(); });
  await revealed(page);
  const got = await page.evaluate(() => {
    const card = document.querySelector('.stage-content > .qly-modal-card');
    const r = card.getBoundingClientRect();
    const stage = document.querySelector('.stage-content').getBoundingClientRect();
    const scale = parseFloat(document.querySelector('.zoom-inner').dataset.stageScale);
    // The card as the players build it from the same record.
    const player = document.createElement('div');
    player.className = 'qly-modal-card is-in';
    const cfg = qlyModalRecordCfg(steps[1].modal);
    player.innerHTML = qlyModalHtml(cfg, 1, 3, escapeHtml, collectNavSettings());
    qlyStyleModalCard(player, cfg, 1280);
    player.style.transform = 'translate(-50%, -50%) scale(' + scale + ')';
    const cs = getComputedStyle(card);
    return {
      classes: card.className, same: card.outerHTML === player.outerHTML, html: card.innerHTML,
      width: card.style.width, height: r.height, scale,
      centre: [Math.round(r.left + r.width / 2 - (stage.left + stage.width / 2)), Math.round(r.top + r.height / 2 - (stage.top + stage.height / 2))],
      radius: cs.borderTopLeftRadius, opacity: cs.opacity, z: cs.zIndex,
      target: document.querySelector('.zoom-inner .overlay-box').style.display,
      tooltip: document.querySelector('.stage-tooltip').style.display,
      bg: document.querySelector('.zoom-inner > .qly-modal-bg').style.cssText,
      scripts: card.querySelectorAll('script, b b').length,
    };
  });
  assert.equal(got.classes, 'qly-modal-card is-in');
  assert.ok(got.same, 'the card\'s markup is the players\' markup');
  assert.ok(got.html.includes('<div class="qly-modal-title" style="font-size: 19px;">Hello &lt;b&gt;there&lt;/b&gt; <b>bold</b></div>'), got.html);
  assert.ok(got.html.includes('&lt;script&gt;x()&lt;/script&gt;'), 'markup typed into the message shows as text');
  assert.equal(got.scripts, 0);
  assert.ok(got.html.includes('qly-modal-back" style="background: rgb(255, 255, 255); border-color: rgb(216, 220, 226); color: rgb(31, 41, 55); font-size: 14px;">Back</button>'), 'an empty Back label shows "Back"');
  assert.ok(/qly-modal-next" style="[^"]*">Go on<\/button>/.test(got.html), got.html);
  assert.equal(got.width, '480px');
  assert.ok(got.height > 100, 'the card has the players\' sheet: ' + got.height);
  assert.deepEqual(got.centre.map((v) => Math.abs(v) <= 1), [true, true], 'centred: ' + got.centre);
  assert.equal(got.radius, '14px');
  assert.equal(got.opacity, '1');
  assert.equal(got.z, '16');
  assert.equal(got.target, 'none', 'the target of a modal step is hidden');
  assert.equal(got.tooltip, 'none');
  assert.equal(got.bg, 'position: absolute; inset: 0px; pointer-events: none; background: rgba(0, 0, 0, 0.65);');
});

test('card width on small captures, and project values that do not fit a style take their defaults', async (t) => {
  const page = await openEditor(t);
  const hostile = { cardBg: 'red;background-image:url(http://x/)', textColor: 'expression(alert(1))', fontFamily: 'x;}</style><script>',
    align: 'justify;color:red', behavior: 'spin x', titleFontSize: '40', btnBg: 'url(javascript:1)', width: 'wide' };
  await loadSteps(page, [
    ...makeSteps(1, modalStepFields({ width: 'wide', title: 'T' }, { viewport: { w: 500, h: 400 } })),
    ...makeSteps(1, modalStepFields({ width: 'wide', title: 'T' }, { viewport: { w: 200, h: 400 } })),
    ...makeSteps(1, modalStepFields({ width: 'narrow', title: 'T' }, { viewport: { w: 1280, h: 800 } })),
  ]);
  const widths = [];
  for (const i of [0, 1, 2]) {
    await page.evaluate((n) => { current = n; renderStage(); }, i);
    await page.waitForFunction((n) => {
      const s = stageWrap.querySelectorAll('.stage');
      return s.length === 1 && s[0].style.opacity === '1' && current === n;
    }, i);
    widths.push(await page.evaluate(() => document.querySelector('.qly-modal-card').style.width));
  }
  assert.deepEqual(widths, ['452px', '240px', '380px']);
  // A record straight from a project file, before any normalisation, drawn by the card rules.
  const style = await page.evaluate((m) => {
    const card = document.createElement('div');
    card.className = 'qly-modal-card';
    card.innerHTML = modalCardHtmlEd(m, 0, 1);
    styleModalCardEd(card, m, 1280);
    const next = card.querySelector('.qly-modal-next');
    return { css: card.style.cssText, cls: card.className, next: next.style.background, title: card.querySelector('.qly-modal-title') };
  }, { ...hostile, title: 'T' });
  assert.ok(!/url|expression|script|justify|color: red/.test(style.css), style.css);
  assert.ok(style.css.includes('background: rgb(255, 255, 255)'), style.css);
  assert.ok(style.css.includes('font-family: Inter, -apple-system'), style.css);
  assert.equal(style.cls, 'qly-modal-card');
  assert.equal(style.next, 'rgb(37, 99, 235)');
});

test('Modal tab: in-place redraws, size boxes, presets, background layer and the tooltip switch', async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(2));
  await openModalTab(page);
  // Turning the modal on: the tooltip goes off, the card appears in place, the stage is kept.
  const on = await page.evaluate(() => {
    const gen = stageRenderGeneration;
    const sw = document.getElementById('modalEnabledInput');
    sw.checked = true;
    sw.dispatchEvent(new Event('change', { bubbles: true }));
    return {
      gen: stageRenderGeneration - gen, tooltip: steps[0].tooltipEnabled, tipSwitch: tooltipEnabledInput.checked,
      card: !!document.querySelector('.stage-content > .qly-modal-card.is-in'),
      tipShown: document.querySelector('.stage-tooltip').style.display,
      options: document.getElementById('modalOptions').style.display,
      text: steps[0].tooltip,
    };
  });
  assert.deepEqual(on, { gen: 0, tooltip: false, tipSwitch: false, card: true, tipShown: 'none', options: '', text: 'Click **Continue** on page 1' });

  // Typing into the title redraws the card at once, and the box keeps what is being typed.
  await page.click('#modalTitleInput');
  await page.keyboard.type('Welcome');
  const typed = await page.evaluate(() => {
    syncModalUI(steps[0]);
    return { stored: steps[0].modal.title, card: document.querySelector('.qly-modal-title').textContent,
      box: document.getElementById('modalTitleInput').value };
  });
  assert.deepEqual(typed, { stored: 'Welcome', card: 'Welcome', box: 'Welcome' });

  // Size boxes: typed values are clamped as they are typed, the box is corrected when left.
  const sizes = [['40', 32, true], ['6', 8, true], ['', 19, false], ['22.5', 22.5, false]];
  for (const [text, stored, warned] of sizes) {
    await page.fill('#modalTitleFontSizeInput', text);
    const r = await page.evaluate(() => ({ stored: steps[0].modal.titleFontSize,
      warned: document.getElementById('modalTitleFontSizeWarning').classList.contains('show'),
      drawn: document.querySelector('.qly-modal-title').style.fontSize, box: document.getElementById('modalTitleFontSizeInput').value }));
    assert.equal(r.stored, stored, 'typed ' + JSON.stringify(text));
    assert.equal(r.warned, warned, 'warning for ' + JSON.stringify(text));
    assert.equal(r.drawn, stored + 'px');
    assert.equal(r.box, text, 'not rewritten while typing');
  }
  await page.fill('#modalTitleFontSizeInput', '40');
  await page.click('#modalTitleInput');
  assert.equal(await page.inputValue('#modalTitleFontSizeInput'), '32', 'the stored value once the box is left');

  // A preset writes exactly its 14 fields.
  const preset = await page.evaluate(() => {
    Object.assign(steps[0].modal, { backLabel: 'Prev', width: 'wide', background: 'blur', glowColor: '#00ff00', behavior: 'pulse' });
    const before = JSON.parse(JSON.stringify(steps[0].modal));
    document.getElementById('modalPresetDark').click();
    const after = steps[0].modal;
    const changed = Object.keys(after).filter((k) => JSON.stringify(after[k]) !== JSON.stringify(before[k])).sort();
    return { changed, cardBg: document.querySelector('.qly-modal-card').style.background, next: after.nextBorder,
      box: document.getElementById('modalCardBgInput').value };
  });
  assert.deepEqual(preset.changed, ['backBorder', 'backText', 'behavior', 'btnBg', 'cardBg', 'cardBorder', 'countColor',
    'nextBorder', 'progressColor', 'textColor']);
  assert.equal(preset.cardBg, 'rgb(34, 34, 34)');
  assert.equal(preset.box, '#222222');
  const light = await page.evaluate(() => {
    const before = JSON.parse(JSON.stringify(steps[0].modal));
    document.getElementById('modalPresetLight').click();
    const keys = Object.keys(MODAL_PRESETS.light);
    const others = Object.keys(before).filter((k) => keys.indexOf(k) < 0 && JSON.stringify(steps[0].modal[k]) !== JSON.stringify(before[k]));
    return { others, set: keys.every((k) => steps[0].modal[k] === MODAL_PRESETS.light[k]), n: keys.length, nextBorder: steps[0].modal.nextBorder };
  });
  assert.deepEqual(light, { others: [], set: true, n: 14, nextBorder: '#2563eb' });

  // Background pills: Dim to Blur restyles the same element, None removes it; never a reload.
  const bg = await page.evaluate(() => {
    const gen = stageRenderGeneration;
    const pill = (v) => document.querySelector('#modalBgToggle .pill-opt[data-val="' + v + '"]').click();
    const layer = () => document.querySelector('.zoom-inner > .qly-modal-bg');
    pill('dim');
    const dim = layer();
    const dimCss = dim.style.cssText;
    pill('blur');
    const blur = layer();
    const out = { same: dim === blur, dimCss, blurCss: blur.style.cssText, next: blur.nextElementSibling.className.split(' ')[0] };
    pill('none');
    out.none = layer();
    out.active = document.querySelector('#modalBgToggle .pill-opt.active').dataset.val;
    out.gen = stageRenderGeneration - gen;
    return out;
  });
  assert.equal(bg.same, true, 'the same element');
  assert.ok(bg.dimCss.includes('rgba(0, 0, 0, 0.65)'), bg.dimCss);
  assert.ok(bg.blurCss.includes('blur(8px)'), bg.blurCss);
  assert.equal(bg.next, 'overlay-box', 'under the target');
  assert.equal(bg.none, null);
  assert.equal(bg.active, 'none');
  assert.equal(bg.gen, 0);

  // Turning the modal off leaves the tooltip off, its text unchanged; turning the tooltip on
  // elsewhere is not this tab's business.
  const off = await page.evaluate(() => {
    const sw = document.getElementById('modalEnabledInput');
    sw.checked = false;
    sw.dispatchEvent(new Event('change', { bubbles: true }));
    return { card: !!document.querySelector('.qly-modal-card'), tooltip: steps[0].tooltipEnabled, text: steps[0].tooltip,
      target: document.querySelector('.zoom-inner .overlay-box').style.display, title: steps[0].modal.title };
  });
  assert.deepEqual(off, { card: false, tooltip: false, text: 'Click **Continue** on page 1', target: '', title: 'Welcome' });
});

test('a step switch rewrites a focused box; the same step redrawn does not', async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(2, (i) => modalStepFields({ title: 'Title ' + (i + 1) })));
  await openModalTab(page);
  await page.click('#modalTitleInput');
  await page.keyboard.press('End');
  await page.keyboard.type(' typed');
  const same = await page.evaluate(() => { renderStage(); return document.getElementById('modalTitleInput').value; });
  assert.equal(same, 'Title 1 typed');
  await revealed(page);
  const other = await page.evaluate(() => { current = 1; renderStage(); return document.getElementById('modalTitleInput').value; });
  assert.equal(other, 'Title 2');
  await revealed(page);
  await page.keyboard.type('!');
  assert.deepEqual(await page.evaluate(() => steps.map((s) => s.modal.title)), ['Title 1 typed', 'Title 2!']);
});
