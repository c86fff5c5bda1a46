// The bold and underline marker toggling of the tooltip and modal text fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['toggleMarkers']);

const plain = (v) => JSON.parse(JSON.stringify(v));

test('bold and underline markers toggle instead of nesting', () => {
  // [what, value, selection start, end, marker, new value, new start, new end]
  const cases = [
    ['wraps a plain word', 'click Save now', 6, 10, '**', 'click **Save** now', 8, 12],
    ['underlines a plain word', 'click Save now', 6, 10, '__', 'click __Save__ now', 8, 12],
    ['removes markers just outside', 'click **Save** now', 8, 12, '**', 'click Save now', 6, 10],
    ['removes markers selected with the word', 'click **Save** now', 6, 14, '**', 'click Save now', 6, 10],
    ['other markers outside are wrapped, not removed', 'click __Save__ now', 8, 12, '**', 'click __**Save**__ now', 10, 14],
    ['a selection of only the two markers is wrapped', '****', 0, 4, '**', '********', 2, 6],
    ['at the very start and end', 'Save', 0, 4, '__', '__Save__', 2, 6],
  ];
  for (const [what, value, s, e, marker, want, ws, we] of cases) {
    assert.deepEqual(plain(P.toggleMarkers(value, s, e, marker)), { value: want, start: ws, end: we }, what);
  }
  assert.equal(P.toggleMarkers('click Save', 3, 3, '**'), null, 'nothing selected: nothing to wrap');
});
