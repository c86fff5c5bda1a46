import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPlayer, plain } from './lib.mjs';

test('asset tokens expand through nesting and stop on a self-referring table', () => {
  const p = loadPlayer();
  const table = { '@@A7@@': '<div>@@A2@@</div>', '@@A2@@': 'url(@@A3@@)', '@@A3@@': 'data:x' };
  const cases = [
    ['nested three deep', 'a @@A7@@ b', table, 'a <div>url(data:x)</div> b'],
    ['missing entry stays', '@@A9@@ and @@A2@@', table, '@@A9@@ and url(data:x)'],
    ['empty text', '', table, ''],
    ['no table', 'x @@A1@@', undefined, 'x @@A1@@'],
    ['inherited key is not an entry', '@@A1@@', Object.create({ '@@A1@@': 'bad' }), '@@A1@@'],
    ['self reference stops after five passes', '@@A1@@', { '@@A1@@': 'x@@A1@@' }, 'xxxxx@@A1@@'],
    ['token that maps to itself', '@@A1@@', { '@@A1@@': '@@A1@@' }, '@@A1@@'],
  ];
  for (const [name, text, assets, want] of cases) {
    assert.equal(p.rehydrateAssets(text, assets), want, name);
  }
  assert.equal(p.rehydrateAssets(undefined, table), undefined);
});

function fakeWindow({ search = '', href, protocol = 'https:', framed = false, throws = false } = {}) {
  const calls = [];
  const w = {
    history: { state: { keep: 1 }, replaceState: (state, title, url) => calls.push({ state, url }) },
    calls,
  };
  w.self = w;
  w.top = framed ? {} : w;
  const loc = { search, protocol, href: href || 'https://demo.example/d.html' + search };
  Object.defineProperty(w, 'location', { get() { if (throws) throw new Error('denied'); return loc; } });
  return w;
}

test('the step from the address', () => {
  const p = loadPlayer();
  const cases = [
    ['?s=3', 5, {}, 2],
    ['?s=0', 5, {}, null],
    ['?s=abc', 5, {}, null],
    ['', 5, {}, null],
    ['?s=999', 5, {}, 4],
    ['?a=1&s=2', 5, {}, 1],
    ['?xs=2', 5, {}, null],
    ['?s=2&s=4', 5, {}, 1],
    ['?s=3', 5, { framed: true }, null],
    ['?s=3', 5, { throws: true }, null],
  ];
  for (const [search, total, opts, want] of cases) {
    assert.equal(p.qlyStepFromUrl(total, fakeWindow({ search, ...opts })), want, search + JSON.stringify(opts));
  }
});

test('the shown step is written to the address without a new history entry', () => {
  const p = loadPlayer();
  const w = fakeWindow({ search: '?t=5&s=1&z=x' });
  p.qlyWriteStepToUrl(2, w);
  assert.equal(w.calls.length, 1);
  assert.equal(w.calls[0].url, 'https://demo.example/d.html?t=5&s=3&z=x');
  assert.deepEqual(w.calls[0].state, { keep: 1 });

  const same = fakeWindow({ search: '?s=3' });
  p.qlyWriteStepToUrl(2, same);
  assert.equal(same.calls.length, 0, 'already there');

  for (const opts of [{ protocol: 'file:' }, { framed: true }]) {
    const w2 = fakeWindow({ search: '', ...opts });
    p.qlyWriteStepToUrl(0, w2);
    assert.equal(w2.calls.length, 0, JSON.stringify(opts));
  }
  assert.doesNotThrow(() => p.qlyWriteStepToUrl(0, fakeWindow({ throws: true })));
});

test('snapshot document: policy first, hostile doctype and root attributes refused, base quoted', () => {
  const preview = loadPlayer({ assets: { '@@A1@@': 'body{color:red}' } });
  const exported = loadPlayer({ exported: true });
  const step = { html: '<body>hi</body>', css: '@@A1@@', url: 'https://x.test/"q"', doctype: '<!DOCTYPE html>', htmlAttrs: 'lang="en" class="dark"' };
  const doc = preview.buildSrcdoc(step);
  assert.match(doc, /^<!DOCTYPE html><html lang="en" class="dark"><head><meta http-equiv="Content-Security-Policy"/);
  assert.ok(doc.includes('<base href="https://x.test/&quot;q&quot;">'));
  assert.ok(doc.includes('body{color:red}</style></head><body>hi</body></html>'));
  const head = (d) => d.slice(0, d.indexOf('<base'));
  assert.equal(head(exported.buildSrcdoc(step)), head(doc), 'both builds seal their frames alike');

  const cases = [
    [{ doctype: '' }, /^<html><head>/],
    [{}, /^<!DOCTYPE html><html><head>/],
    [{ doctype: '<!DOCTYPE html><img src=//evil>' }, /^<!DOCTYPE html><html><head><meta http-equiv/],
    [{ htmlAttrs: 'a="1"><head><img src=//evil>' }, /^<!DOCTYPE html><html><head><meta http-equiv/],
    [{ htmlAttrs: 'data-x="unclosed' }, /^<!DOCTYPE html><html><head><meta http-equiv/],
    [{ htmlAttrs: "dir=rtl data-y='a>b'" }, /^<!DOCTYPE html><html dir=rtl data-y='a>b'><head><meta http-equiv/],
  ];
  for (const [fields, re] of cases) {
    assert.match(preview.buildSrcdoc({ html: '<body></body>', ...fields }), re, JSON.stringify(fields));
  }
  assert.equal(plain(preview.buildSrcdoc({}).endsWith('<body></body></html>')), true);
});
