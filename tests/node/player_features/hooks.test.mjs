// A failing player hook is reported, to the console and the exported page's debug log, and the
// player goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFeatures, plain } from './lib.mjs';

test('a failing hook is reported and answers nothing; a working one answers', (t) => {
  const document = { createElement: () => ({ style: {}, textContent: '' }), body: { appendChild() {} } };
  const p = loadFeatures({ search: '?mzlog=1', globals: { document } });
  const seen = [];
  t.mock.method(console, 'error', (...a) => seen.push(String(a[0])));
  assert.equal(p.qlyCallHook(function placeCard() { throw new Error('no frame'); }), undefined);
  assert.equal(p.qlyCallHook((a, b) => a + b, 2, 3), 5);
  assert.deepEqual(seen, ['[Quillory] placeCard failed: no frame']);
  assert.deepEqual(plain(p.qlyLogLines), ['1 [Quillory] placeCard failed: no frame']);
});
