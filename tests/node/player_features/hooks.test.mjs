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

// Every caught error goes through one reporter: the console names what failed; the user hears of it
// only when the caller says how.
test('a caught error is logged with what failed, and told only through the caller\'s own way', (t) => {
  const p = loadFeatures();
  const cases = [
    ['no one to tell', new Error('quota'), false, '[Quillory] Keeping the switch failed: quota'],
    ['a thrown text', 'denied', false, '[Quillory] Keeping the switch failed: denied'],
    ['the user is told', new Error('quota'), true, '[Quillory] Keeping the switch failed: quota'],
  ];
  for (const [what, err, withTell, line] of cases) {
    const seen = [];
    const warn = t.mock.method(console, 'warn', (...a) => seen.push(a));
    const told = [];
    p.qlyReportError('Keeping the switch failed', err, withTell ? (e) => told.push(e) : undefined);
    warn.mock.restore();
    assert.deepEqual(seen.map((a) => a[0]), [line], what);
    assert.equal(seen[0][1], err, what + ': the error itself goes along');
    assert.deepEqual(told, withTell ? [err] : [], what);
  }
});
