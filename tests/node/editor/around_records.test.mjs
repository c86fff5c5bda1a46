// Pure rules around the steps: the checked reading of title page and completion records (shared
// with the players), checklist links that follow their step, warning tallies, the build line and
// the help popover's place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const ed = loadSections(['qlyCardRecord', 'qlyCardHtml', 'QLY_TITLE_DEFAULTS', 'tallyWarnings', 'warningCount',
  'buildLineText', 'discoveryHelpPlace', 'followChecklistLinks']);
const plain = (v) => JSON.parse(JSON.stringify(v));

test('title and completion values from a file are checked before they reach a style', () => {
  const cases = [
    ['missing fields take the defaults', {}, { blur: 4, textAlign: 'center', appearDelay: 0, appearFrom: 'top' }],
    ['good values stay', { blur: 0, textAlign: 'right', appearDelay: 3, appearFrom: 'left' },
      { blur: 0, textAlign: 'right', appearDelay: 3, appearFrom: 'left' }],
    ['CSS smuggled in the alignment', { textAlign: 'left;background:url(//x.test/a)' }, { textAlign: 'center' }],
    ['a quote in the alignment', { textAlign: 'center" onclick="alert(1)' }, { textAlign: 'center' }],
    ['blur out of range', { blur: 21 }, { blur: 4 }],
    ['blur negative', { blur: -1 }, { blur: 4 }],
    ['blur not finite', { blur: Infinity }, { blur: 4 }],
    ['blur as text', { blur: '12' }, { blur: 12 }],
    ['blur as CSS', { blur: '3px);x:y(' }, { blur: 4 }],
    ['delay out of range', { appearDelay: 4 }, { appearDelay: 0 }],
    ['delay NaN', { appearDelay: NaN }, { appearDelay: 0 }],
    ['delay as object', { appearDelay: { valueOf: () => 2 } }, { appearDelay: 0 }],
    ['unknown entrance', { appearFrom: 'spiral' }, { appearFrom: 'top' }],
    ['empty entrance', { appearFrom: '' }, { appearFrom: 'top' }],
  ];
  for (const [name, rec, want] of cases) {
    const got = plain(ed.qlyCardRecord(rec));
    for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], name + ': ' + k);
  }
  assert.deepEqual(plain(ed.qlyCardRecord(null)).blur, 4, 'no record at all');
  const html = ed.qlyCardHtml({ textAlign: 'x" onclick="y', title: '<img src=x onerror=alert(1)>', description: '', buttonText: '   ' },
    ed.QLY_TITLE_DEFAULTS, '');
  assert.match(html, /^<div class="tpp-card" style="text-align:center">/);
  assert.match(html, /&lt;img src=x onerror=alert\(1\)&gt;/);
  assert.ok(!/onclick/.test(html));
  assert.match(html, /<p>In this demo, you'll explore/, 'an empty text takes its default');
  assert.match(html, /class="tpp-btn">   <\/button>/, 'a text of spaces is drawn as written');
});

test('checklist links follow their step through reorders and deletes; a new list takes positions', () => {
  ed.run(`steps = [{n:'a'},{n:'b'},{n:'c'},{n:'d'}];
    checklist.items = [{id:'1', stepIndex: 0}, {id:'2', stepIndex: 2}, {id:'3', stepIndex: null}, {id:'4', stepIndex: 9}]`);
  ed.followChecklistLinks();
  const idx = () => plain(ed.run('checklist.items.map((i) => i.stepIndex)'));
  ed.run('const m = steps.splice(0, 1)[0]; steps.splice(3, 0, m)');
  ed.followChecklistLinks();
  assert.deepEqual(idx(), [3, 1, null, 9], 'a reorder keeps each link on its step; a link past the end is left alone');
  ed.run('const t = steps[1]; steps[1] = steps[2]; steps[2] = t');
  ed.followChecklistLinks();
  assert.deepEqual(idx(), [3, 2, null, 9], 'a move');
  ed.run('steps.splice(2, 1)');
  ed.followChecklistLinks();
  assert.deepEqual(idx(), [2, null, null, 9], "a deleted step's link becomes none");
  ed.run("steps = [{n:'x'},{n:'y'},{n:'z'}]; checklist.items = [{id:'5', stepIndex: 1}]");
  ed.followChecklistLinks();
  ed.run('steps.unshift({n:"w"})');
  ed.followChecklistLinks();
  assert.deepEqual(idx(), [2], 'a loaded list binds the stored positions, then follows');
  ed.run('steps = []');
  ed.followChecklistLinks();
  assert.deepEqual(idx(), [2], 'an emptied list keeps the position for the next recording');
  ed.run("steps.push({n:'p'}, {n:'q'}, {n:'r'})");
  ed.followChecklistLinks();
  ed.run('steps.splice(0, 1)');
  ed.followChecklistLinks();
  assert.deepEqual(idx(), [1], 'steps recorded into the emptied list take the link, then it follows');
});

test('warning codes are tallied in a Map: any code name, counts that are not numbers count one', () => {
  const t = ed.tallyWarnings([{ code: 'constructor', count: 2 }, { code: '__proto__' }, { code: 'style-drift', count: 3 },
    { code: 'style-drift', count: 'many' }, null, 'text', { count: Infinity }, { code: 'toString', count: NaN }]);
  assert.deepEqual(plain([...t.entries()]), [['constructor', 2], ['__proto__', 1], ['style-drift', 4], ['other', 3], ['toString', 1]]);
  assert.equal(ed.warningCount({ count: 0 }), 0);
});

test('the build line', () => {
  const cases = [
    [{ version: '1.0.3', build: '0123456789abcdef', player: 'fedcba9876543210' }, 'v1.0.3   build 01234567   player fedcba98'],
    [{ build: 'abc', player: null }, 'v?   build abc   player ?'],
    [{ version: '', build: 12345678901, player: 'p' }, 'v?   build 12345678   player p'],
  ];
  for (const [info, want] of cases) assert.equal(ed.buildLineText(info), want);
});

test('the help popover sits beside the menu, else inside the window without an arrow over the rows', () => {
  const menu = { left: 16, right: 268, top: 50, bottom: 400 };
  const btn = { top: 330, height: 16 };
  assert.deepEqual(plain(ed.discoveryHelpPlace(menu, btn, 264, 90, 1400, 900)), { left: 278, top: 293, side: 'right', arrow: 45 });
  const right = { left: 900, right: 1152, top: 50, bottom: 400 };
  assert.deepEqual(plain(ed.discoveryHelpPlace(right, btn, 264, 90, 1200, 900)).side, 'left');
  const narrow = plain(ed.discoveryHelpPlace({ left: 4, right: 256, top: 50, bottom: 400 }, btn, 264, 90, 400, 900));
  assert.deepEqual([narrow.left, narrow.side], [128, ''], '8px inside the right edge, overlapping the menu: no arrow');
  assert.equal(plain(ed.discoveryHelpPlace(menu, { top: 890, height: 16 }, 264, 90, 1400, 900)).top, 802, 'kept 8px above the bottom');
});
