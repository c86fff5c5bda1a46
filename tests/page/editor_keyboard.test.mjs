// The editor from the keyboard alone, in Chromium: Tab reaches the Steps panel and never enters the
// captured page on the stage; the step rows select with Enter and Space and are walked with the
// arrow keys; a row menu opens, is walked and closes with the keys, and renames, moves and deletes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditorPage, editorPages } from './lib/browser.mjs';
import { makeSteps } from '../fixtures/canvas/steps.mjs';

const editor = editorPages();

// Every snapshot holds 25 links: a stage frame in the Tab order would hold the focus for 25 presses.
const LINKS = Array.from({ length: 25 }, (_, i) => '<a href="#l' + i + '">link ' + i + '</a>').join(' ');

async function openWithSteps(t) {
  const page = await openEditorPage(editor, t, { consoleErrors: true });
  const steps = makeSteps(3, (i) => ({ title: ['Alpha', 'Beta', 'Gamma'][i], html: '<body>' + LINKS + '</body>' }));
  await page.evaluate((s) => applyCapturedSteps(s), steps);
  await page.waitForFunction(() => {
    const f = document.querySelector('#stageWrap .stage iframe');
    return f && f.contentDocument && f.contentDocument.querySelectorAll('a').length === 25;
  });
  return page;
}

// What has the focus: a row by its label, a part of a row, a sidebar item, an editor element by id,
// or "frame" when the focus is inside a frame's document.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  if (el.tagName === 'IFRAME') return 'frame';
  const row = el.closest('#stepList .step-item');
  const label = (r) => r.querySelector('.label') ? r.querySelector('.label').textContent : '?';
  if (row && el === row) return 'row:' + label(row);
  if (row && el.classList.contains('kebab-btn')) return 'kebab:' + label(row);
  if (row && el.dataset.act) return 'item:' + el.textContent;
  if (row && el.classList.contains('step-rename-input')) return 'rename';
  return el.id ? '#' + el.id : el.tagName.toLowerCase();
});
const labels = (page) => page.evaluate(() => steps.map((s) => s.customLabel || s.title));
const selection = (page) => page.evaluate(() => ({ current, title: viewingTitlePage,
  active: Array.from(stepList.querySelectorAll('.step-item.active')).map((r) => r.querySelector('.label').textContent) }));
const openMenus = (page) => page.evaluate(() => stepList.querySelectorAll('.kebab-menu.open').length);

async function press(page, ...keys) {
  for (const k of keys) await page.keyboard.press(k);
}

async function tabTo(page, want, limit = 60) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    seen.push(f);
    if (f === want) return seen;
  }
  assert.fail('Tab never reached ' + want + ': ' + seen.join(', '));
}

test('Tab reaches the Steps panel and passes the stage without entering the captured page', async (t) => {
  const page = await openWithSteps(t);
  const seen = await tabTo(page, '#titlePageStepItem');
  assert.ok(!seen.includes('frame'), seen.join(', '));
  // Title step, then each row followed by its menu button, then the completion step.
  const after = [];
  for (let i = 0; i < 7; i++) {
    await press(page, 'Tab');
    after.push(await focused(page));
  }
  assert.deepEqual(after, ['row:Alpha', 'kebab:Alpha', 'row:Beta', 'kebab:Beta', 'row:Gamma', 'kebab:Gamma',
    '#completionStepItem']);
  // On past the stage to the rest of the editor: never into a frame.
  const rest = [];
  for (let i = 0; i < 30; i++) {
    await press(page, 'Tab');
    rest.push(await focused(page));
  }
  assert.ok(!rest.includes('frame'), rest.join(', '));
});

test('step rows: select, walk, and rename, move and delete through the row menu by keys', async (t) => {
  const page = await openWithSteps(t);
  await tabTo(page, '#titlePageStepItem');

  // Arrows walk the items; Enter and Space select.
  await press(page, 'ArrowDown', 'ArrowDown');
  assert.equal(await focused(page), 'row:Beta');
  await press(page, 'Enter');
  assert.deepEqual(await selection(page), { current: 1, title: false, active: ['Beta'] });
  await press(page, 'ArrowDown', 'ArrowDown');
  assert.equal(await focused(page), '#completionStepItem');
  await press(page, 'ArrowDown', 'ArrowUp', 'ArrowUp');
  assert.equal(await focused(page), 'row:Beta', 'stops at the last item');
  await press(page, 'ArrowUp', ' ');
  assert.deepEqual(await selection(page), { current: 0, title: false, active: ['Alpha'] });
  await press(page, 'ArrowUp', 'Enter');
  assert.deepEqual(await selection(page), { current: 0, title: true, active: [] });
  await press(page, 'ArrowUp');
  assert.equal(await focused(page), '#titlePageStepItem', 'stops at the first item');

  // The menu: Enter opens it on its first item, arrows walk it round, Escape closes it to its button.
  await press(page, 'ArrowDown', 'Tab');
  assert.equal(await focused(page), 'kebab:Alpha');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-expanded')), 'false');
  await press(page, 'Enter');
  assert.equal(await focused(page), 'item:Rename step');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.step-item').querySelector('.kebab-btn')
    .getAttribute('aria-expanded')), 'true');
  await press(page, 'ArrowUp');
  assert.equal(await focused(page), 'item:Delete step');
  await press(page, 'ArrowDown', 'ArrowDown', 'ArrowDown');
  assert.equal(await focused(page), 'item:Move down');
  await press(page, 'Escape');
  assert.deepEqual([await openMenus(page), await focused(page)], [0, 'kebab:Alpha']);

  // Move down twice: the menu stays open on the moved row and keeps the focus.
  await press(page, 'Enter', 'ArrowDown', 'ArrowDown', 'Enter');
  assert.deepEqual(await labels(page), ['Beta', 'Alpha', 'Gamma']);
  assert.deepEqual([await openMenus(page), await focused(page)], [1, 'item:Move down']);
  await press(page, 'Enter');
  assert.deepEqual(await labels(page), ['Beta', 'Gamma', 'Alpha']);
  await press(page, 'ArrowUp', 'Enter');
  assert.deepEqual(await labels(page), ['Beta', 'Alpha', 'Gamma'], 'and back up');
  assert.deepEqual([await openMenus(page), await focused(page)], [1, 'item:Move up']);
  assert.deepEqual(await selection(page), { current: 1, title: false, active: ['Alpha'] });

  // Rename: the field takes the keys; Enter keeps the text and gives the focus back to the row.
  await press(page, 'ArrowUp', 'Enter');
  assert.equal(await focused(page), 'rename');
  await page.keyboard.type('Sign in');
  await press(page, 'Enter');
  assert.deepEqual(await labels(page), ['Beta', 'Sign in', 'Gamma']);
  assert.equal(await focused(page), 'row:Sign in');
  await press(page, 'Tab', 'Enter', 'Enter', 'Escape');
  assert.deepEqual([await labels(page), await focused(page)], [['Beta', 'Sign in', 'Gamma'], 'row:Sign in'],
    'Escape in the field keeps the old label');

  // Delete: the focus goes to the row that took its place.
  await press(page, 'Tab', 'Enter', 'ArrowUp', 'Enter');
  assert.deepEqual(await labels(page), ['Beta', 'Gamma']);
  assert.equal(await focused(page), 'row:Gamma');
  assert.equal(await openMenus(page), 0);
});

test('a row menu opened with the pointer closes on Escape', async (t) => {
  const page = await openWithSteps(t);
  await page.click('#stepList .step-item:nth-child(2) .kebab-btn');
  assert.equal(await openMenus(page), 1);
  await press(page, 'Escape');
  assert.equal(await openMenus(page), 0);
});
