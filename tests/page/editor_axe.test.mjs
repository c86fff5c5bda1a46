// axe-core over the editor's own markup in Chromium: the welcome screen, the editor with steps, and
// the settings panel with each tab and every section open. A critical or serious violation fails.
// The captured pages inside the stage and thumbnail frames are the author's content and are left out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import AxeBuilder from '@axe-core/playwright';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps, THUMB_PNG } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

// The frames are checked as elements of the editor (a title each), but axe does not go into them.
async function seriousViolations(page) {
  const results = await new AxeBuilder({ page }).setLegacyMode().options({ iframes: false }).analyze();
  return results.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

const open = (t) => openEditorPage(editor, t, { consoleErrors: true,
  shell: { desktop_capture_available: true, capture_hotkey_options: [{ accelerator: 'F9', label: 'F9' }] } });

test('the welcome screen', async (t) => {
  const page = await open(t);
  await page.waitForFunction(() => document.getElementById('emptyStateText').textContent.includes('F9'));
  assert.deepEqual(await seriousViolations(page), []);
});

test('the editor with steps, a row menu open and each settings tab with its sections open', async (t) => {
  const page = await open(t);
  // Steps with and without a picture, so that both kinds of thumbnail are in the list.
  await page.evaluate((s) => applyCapturedSteps(s), makeSteps(4, (i) => ({ thumbnail: i % 2 ? THUMB_PNG : '' })));
  await page.waitForFunction(() => {
    const f = document.querySelector('#stageWrap .stage iframe');
    return f && f.contentDocument && f.contentDocument.getElementById('go') && stepList.querySelector('.thumb iframe');
  });
  assert.deepEqual(await seriousViolations(page), [], 'with steps');

  await page.click('#stepList .step-item:nth-child(2) .kebab-btn');
  assert.deepEqual(await seriousViolations(page), [], 'row menu open');
  await page.keyboard.press('Escape');

  for (const tab of await page.$$eval('#settingsPanel .tab-btn', (b) => b.map((x) => x.dataset.tab))) {
    await page.click(`#settingsPanel .tab-btn[data-tab="${tab}"]`);
    await page.evaluate((id) => document.querySelectorAll('#tab-' + id + ' .prop-section.collapsed')
      .forEach((s) => s.classList.remove('collapsed')), tab);
    assert.deepEqual(await seriousViolations(page), [], 'tab ' + tab);
  }
});
