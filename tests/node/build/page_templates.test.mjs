// The editor page's settings markup that the tooltip and modal tabs share comes from one template,
// filled by the build with each tab's ids and wording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const FRONT_OUT = process.env.QLY_FRONT_OUT;
const page = FRONT_OUT ? fs.readFileSync(path.join(FRONT_OUT, 'index.html'), 'utf8') : '';
const tab = (id) => {
  const from = page.indexOf(`id="${id}"`);
  const next = page.indexOf('class="tab-content"', from + 1);
  return page.slice(from, next < 0 ? undefined : next);
};

test('each tab\'s Buttons and Typography fields carry that tab\'s ids and wording', { skip: !FRONT_OUT && 'no built pages' }, () => {
  assert.doesNotMatch(page, /\{\{\w+\}\}|<!--@include/, 'no template mark is left');
  const cases = [
    ['tab-tooltip', 'unchecked', ['navBackFilledInput', 'navBackTextColorInput', 'navBackBgColorInput', 'navBackBorderColorInput',
      'navNextFilledInput', 'navNextTextColorInput', 'navNextBgColorInput', 'navNextBorderColorInput'], 'fontFamilyInput', 'align-opt'],
    ['tab-modal', 'off', ['modalBackFilledInput', 'modalBackTextInput', 'modalBackBgInput', 'modalBackBorderInput',
      'modalNextFilledInput', 'modalBtnTextInput', 'modalBtnBgInput', 'modalNextBorderInput'], 'modalFontFamilyInput', 'modal-align-opt'],
  ];
  for (const [id, fill, buttonIds, font, align] of cases) {
    const html = tab(id);
    const [back, next] = html.split('<div class="group-caption">Next button</div>');
    for (const [part, ids] of [[back, buttonIds.slice(0, 4)], [next, buttonIds.slice(4)]]) {
      for (const input of ids) assert.equal(part.split(`id="${input}"`).length, 2, `${id}: ${input} once, in its group`);
    }
    assert.equal(html.split(`Fill background (${fill} = border only)`).length, 3, `${id}: the fill switches' wording`);
    assert.match(html, new RegExp(`<label for="${font}">Font</label><select id="${font}">`), `${id}: the font select`);
    assert.equal(html.split(`class="${align}`).length, 4, `${id}: three alignment buttons`);
  }
});
