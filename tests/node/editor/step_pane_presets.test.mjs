// The tooltip colour presets and the arrow picker's caption and miniature.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['applyTooltipPreset', 'TOOLTIP_PRESETS', 'arrowCaption', 'arrowShown']);

const plain = (v) => JSON.parse(JSON.stringify(v));

test('a preset changes exactly its fields', () => {
  const demoNames = Object.keys(P.TOOLTIP_PRESETS.light.demo);
  const demo = () => Object.fromEntries(demoNames.map((n) => [n, P.run(n)]));
  const defaults = demo();
  const step = { tooltip: 'Hi', tooltipBg: '#abcdef', tooltipTextColor: '#010101', tooltipBorder: '#020202',
    tooltipBehavior: 'pulse', tooltipGlowColor: '#ff0000', tooltipFontSize: 17, color: '#00ff00' };
  const other = { tooltipBg: '#123456', tooltipBehavior: 'soft' };
  P.run('steps = [' + JSON.stringify(step) + ',' + JSON.stringify(other) + ']; current = 0; panelFilledStep = null;' +
    'currentTooltipRepositionFn = () => { globalThis.redraws = (globalThis.redraws || 0) + 1; }');

  P.run('applyTooltipPreset("light")');
  assert.deepEqual(demo(), defaults, 'the light preset equals the demo defaults');

  P.run('applyTooltipPreset("dark")');
  assert.deepEqual(plain(P.run('steps[0]')), Object.assign({}, step, { tooltipBg: '#222222', tooltipTextColor: '#ffffff',
    tooltipBorder: '#222222', tooltipBehavior: 'none' }));
  assert.deepEqual(plain(P.run('steps[1]')), other, 'other steps keep their own look');
  assert.deepEqual(demo(), { navBackTextColor: '#111827', navBackBgColor: '#ffffff', navBackBorderColor: '#ffffff',
    navBackFilled: true, navNextTextColor: '#ffffff', navNextBgColor: '#1890ff', navNextBorderColor: '#1890ff',
    navNextFilled: true, progressBarColor: '#1890ff' });
  assert.equal(P.run('globalThis.redraws'), 2, 'each preset redraws the tooltip in place');

  const before = JSON.stringify(P.run('[steps, ' + demoNames.join(',') + ']'));
  P.run('applyTooltipPreset("sepia")');
  assert.equal(JSON.stringify(P.run('[steps, ' + demoNames.join(',') + ']')), before, 'an unknown preset does nothing');

  P.run('steps = []; current = 0; panelFilledStep = null');
  P.run('applyTooltipPreset("light")');
  assert.deepEqual(demo(), defaults, 'without a step the demo-wide half still applies');
});

test('arrow caption and miniature place', () => {
  // [edge, place, caption, shown edge, shown place]
  const cases = [
    ['s', 'center', 'Bottom \u00b7 Center', 's', 'center'],
    ['w', 'start', 'Left \u00b7 Top', 'w', 'start'],
    ['e', 'end', 'Right \u00b7 Bottom', 'e', 'end'],
    ['n', 'end', 'Top \u00b7 Right', 'n', 'end'],
    ['w', undefined, 'Left \u00b7 Middle', 'w', 'center'],
    ['s', 'diagonal', 'Bottom \u00b7 Center', 's', 'center'],
    ['none', 'start', 'No arrow', 'none', 'center'],
    ['x', 'end', 'No arrow', 'none', 'center'],
  ];
  for (const [edge, place, caption, e, p] of cases) {
    assert.equal(P.arrowCaption(edge, place), caption, `${edge}/${place}`);
    assert.deepEqual({ ...P.arrowShown(edge, place) }, { edge: e, place: p }, `${edge}/${place}`);
  }
});
