// The demo-wide branding and navigation look in Chromium: the logo's size limit and check, the
// name size in place against a full render, branding edits reaching a modal card, and a modal step
// with custom labels carried from the editor into an exported player.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';
import { haveTool, buildExportedPage } from '../fixtures/player-runtime/exported.mjs';

const editor = editorPages();

const openEditor = (t) => openEditorPage(editor, t, { consoleErrors: true });

const revealed = (page) => page.waitForFunction(() => {
  const s = stageWrap.querySelectorAll('.stage');
  return s.length === 1 && s[0].style.opacity === '1';
});

async function loadSteps(page, steps) {
  await page.evaluate((s) => applyCapturedSteps(s), steps);
  await revealed(page);
}

// A PNG signature padded to the given size.
function pngOfSize(n) {
  const b = Buffer.alloc(n, 0);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(b);
  return b;
}

const dialogText = (page) => page.evaluate(() => {
  const d = document.querySelector('.modal-backdrop.open .modal');
  if (!d) return null;
  const out = { title: d.querySelector('.modal-header strong').textContent, text: d.querySelector('.modal-body').textContent };
  d.parentNode.remove();
  return out;
});

test('logo: 256 KB is the limit, non-images are refused, and only image data addresses are ever shown', async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(1));
  await page.evaluate(() => { brandingText = 'Acme'; });
  const choose = async (name, mimeType, buffer) => {
    await page.setInputFiles('#brandingLogoFile', { name, mimeType, buffer });
  };

  await choose('big.png', 'image/png', pngOfSize(262145));
  assert.deepEqual(await dialogText(page), { title: 'That image is too large',
    text: 'Logos are stored inside the demo itself, so a large one is added to every export and publish. ' +
      'Please use an image under 256 KB. A PNG about 200 pixels wide is usually plenty.' });
  assert.equal(await page.evaluate(() => brandingLogo), '');

  await choose('notes.txt', 'text/plain', Buffer.from('hello'));
  await page.waitForFunction(() => document.querySelector('.modal-backdrop.open .modal'));
  assert.deepEqual(await dialogText(page), { title: 'That file could not be used', text: 'The logo needs to be a PNG, JPEG, WebP or SVG image.' });

  await choose('logo.png', 'image/png', pngOfSize(262144));
  await page.waitForFunction(() => brandingLogo !== '');
  const taken = await page.evaluate(() => ({
    prefix: brandingLogo.slice(0, 22), enabled: brandingEnabled, toggle: brandingEnabledToggle.checked,
    preview: document.getElementById('brandingLogoPreview').style.display,
    name: brandingTextInput.disabled, placeholder: brandingTextInput.placeholder,
    btn: document.getElementById('brandingLogoBtn').textContent,
    footer: document.querySelector('.stage-tooltip .tt-brand > img.tt-brand-logo') !== null,
  }));
  assert.deepEqual(taken, { prefix: 'data:image/png;base64,', enabled: true, toggle: true, preview: 'block', name: true,
    placeholder: 'Using the logo above', btn: 'Replace image', footer: true });

  // A logo from a project file that is no image data address shows nowhere; the name takes its place.
  for (const bad of ['https://example.com/logo.png', 'javascript:alert(1)', 'data:text/html;base64,PHNjcmlwdD4=']) {
    const shown = await page.evaluate((logo) => {
      brandingLogo = logo;
      steps[0].modal.enabled = true;
      steps[0].modal.brandingEnabled = true;
      refreshBrandingUI();
      redrawForBranding();
      refreshModalOnStage();
      const imgs = Array.from(document.querySelectorAll('img')).filter((i) => (i.getAttribute('src') || '').indexOf(logo) >= 0);
      return {
        imgs: imgs.length,
        preview: document.getElementById('brandingLogoPreview').style.display,
        mirror: document.getElementById('modalBrandingLogoPreview').style.display,
        name: brandingTextInput.disabled,
        card: document.querySelector('.qly-modal-card .tt-brand').innerHTML,
        nav: collectNavSettings().brandingLogo,
      };
    }, bad);
    assert.deepEqual(shown, { imgs: 0, preview: 'none', mirror: 'none', name: false,
      card: '<span class="tt-brand-text">Acme</span>', nav: '' }, bad);
  }
});

test('the name size in place and in a full render agree, zero and negative sizes included', async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(1));
  await page.evaluate(() => {
    brandingEnabled = true;
    brandingText = 'Acme';
    refreshBrandingUI();
    redrawForBranding();
    document.querySelector('.tab-btn[data-tab="tooltip"]').click();
    document.querySelectorAll('#tab-tooltip .prop-section').forEach((s) => s.classList.remove('collapsed'));
  });
  const size = () => page.evaluate(() => {
    const all = stageWrap.querySelectorAll('.stage');
    const tip = all[all.length - 1].querySelector('.stage-tooltip');
    return { prop: tip.style.getPropertyValue('--brand-text-size'), px: getComputedStyle(tip.querySelector('.tt-brand-text')).fontSize };
  });
  for (const [typed, want] of [['0', '13px'], ['', '13px'], ['40', '40px'], ['-5', '13px'], ['17.5', '17.5px']]) {
    await page.fill('#brandingTextSizeInput', typed);
    const live = await size();
    await page.evaluate(() => renderStage());
    await revealed(page);
    const full = await size();
    assert.deepEqual(live, full, 'typed ' + JSON.stringify(typed));
    assert.equal(live.prop, want, 'typed ' + JSON.stringify(typed));
    assert.equal(live.px, want);
  }
  // Values a project file can carry, as they are, through the in-place path and a full render.
  for (const [value, want] of [[0, '13px'], [-5, '13px'], ['', '13px'], [40, '40px'], [null, '13px']]) {
    await page.evaluate((v) => { brandingTextSize = v; redrawForBranding(); }, value);
    const live = await size();
    await page.evaluate(() => renderStage());
    await revealed(page);
    assert.deepEqual(live, await size(), 'stored ' + JSON.stringify(value));
    assert.equal(live.prop, want, 'stored ' + JSON.stringify(value));
  }
});

// The Branding pane's edits reach what shows the branding elsewhere without a redraw of the step:
// the modal card on the stage and the Modal tab's copy of the logo and name.
test('branding edits reach the modal card on the stage and the Modal tab', async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(1));
  await page.evaluate(() => {
    brandingEnabled = true;
    brandingText = 'Acme';
    document.querySelector('.tab-btn[data-tab="modal"]').click();
    document.querySelectorAll('#tab-modal .prop-section').forEach((s) => s.classList.remove('collapsed'));
  });
  await page.check('#modalEnabledInput');
  await page.check('#modalBrandingEnabledInput');
  await page.waitForFunction(() => document.querySelector('.stage-content > .qly-modal-card .tt-brand'));
  const shown = () => page.evaluate(() => {
    const m = (id) => document.getElementById(id);
    return {
      card: document.querySelector('.stage-content > .qly-modal-card .tt-brand').innerHTML.replace(/src="[^"]*"/, 'src'),
      mirror: m('modalBrandingLogoPreview').style.display, mirrorBtn: m('modalBrandingLogoBtn').textContent,
      mirrorName: m('modalBrandingNameInput').value, mirrorNameOff: m('modalBrandingNameInput').disabled,
    };
  });
  const logo = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>');
  const cases = [
    ['a typed name', () => page.evaluate(() => {
      brandingTextInput.value = 'Globex';
      brandingTextInput.dispatchEvent(new Event('input', { bubbles: true }));
    }), { card: '<span class="tt-brand-text">Globex</span>', mirror: 'none', mirrorBtn: 'Choose image',
      mirrorName: 'Acme', mirrorNameOff: false }],
    ['a chosen logo', async () => {
      await page.setInputFiles('#brandingLogoFile', { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: logo });
      await page.waitForFunction(() => brandingLogo !== '');
    }, { card: '<img class="tt-brand-logo" src alt="">', mirror: '', mirrorBtn: 'Replace image',
      mirrorName: 'Globex', mirrorNameOff: true }],
    ['the logo cleared', () => page.evaluate(() => document.getElementById('brandingLogoClear').click()),
      { card: '<span class="tt-brand-text">Globex</span>', mirror: 'none', mirrorBtn: 'Choose image',
        mirrorName: 'Globex', mirrorNameOff: false }],
  ];
  for (const [name, act, want] of cases) {
    await act();
    assert.deepEqual(await shown(), want, name);
  }
});

test('a modal step with custom labels made in the editor plays in the exported player', { skip: !haveTool && 'the player page tool is not built' }, async (t) => {
  const page = await openEditor(t);
  await loadSteps(page, makeSteps(2));
  await page.evaluate(() => {
    document.querySelector('.tab-btn[data-tab="modal"]').click();
    document.querySelectorAll('#tab-modal .prop-section').forEach((s) => s.classList.remove('collapsed'));
  });
  await page.check('#modalEnabledInput');
  await page.fill('#modalTitleInput', 'Welcome <aboard>');
  await page.fill('#modalBackLabelInput', 'Earlier');
  await page.fill('#modalButtonLabelInput', 'Onwards');
  await page.click('#modalPresetDark');
  const record = await page.evaluate(() => ({
    steps: JSON.parse(JSON.stringify(steps)), navSettings: collectNavSettings(),
    card: document.querySelector('.stage-content > .qly-modal-card').innerHTML,
  }));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-modal-export-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = buildExportedPage(dir, 'demo', {
    steps: record.steps, assets: {}, navSettings: record.navSettings, titlePage: { enabled: false },
    completionStep: { enabled: false }, checklist: { enabled: false },
  });
  const files = await serve(dir);
  t.after(() => files.close());
  const player = await editor.browser.newPage({ viewport: { width: 1400, height: 900 } });
  t.after(() => player.close());
  await player.goto(files.url + '/' + file);
  await player.waitForFunction(() => {
    const c = document.querySelector('.qly-modal-card.is-in');
    return c && getComputedStyle(c).opacity === '1';
  });
  const played = await player.evaluate(() => {
    const c = document.querySelector('.qly-modal-card');
    return { back: c.querySelector('.qly-modal-back').textContent, next: c.querySelector('.qly-modal-next').textContent,
      title: c.querySelector('.qly-modal-title').textContent, bg: c.style.background, inner: c.innerHTML };
  });
  assert.deepEqual({ back: played.back, next: played.next, title: played.title, bg: played.bg },
    { back: 'Earlier', next: 'Onwards', title: 'Welcome <aboard>', bg: 'rgb(34, 34, 34)' });
  assert.equal(played.inner, record.card, 'the player draws the card the editor drew');
});
