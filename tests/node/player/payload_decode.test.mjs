// The player page's payload decoder: base64 of gzip of {"steps":[...],"assets":{...}}, split into
// its steps and asset values by a scan, each value parsed when first read.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const SOURCE = fs.readFileSync(path.join(SOURCE_DIR, 'assets/player-boot.js'), 'utf8');

function loadBoot() {
  const ctx = vm.createContext({ ReadableStream, DecompressionStream, TextDecoder, Uint8Array, atob });
  vm.runInContext(SOURCE + '\nthis.qlyDecodeDemo = qlyDecodeDemo; this.qlyPayloadBytes = qlyPayloadBytes;' +
    ' this.qlyPayloadScanner = qlyPayloadScanner; this.qlyPartsBytes = qlyPartsBytes;', ctx);
  return ctx;
}
const boot = loadBoot();
const plain = (v) => JSON.parse(JSON.stringify(v));
const b64 = (text) => zlib.gzipSync(Buffer.from(text, 'utf8')).toString('base64');
const decode = (text, onError) => boot.qlyDecodeDemo(() => boot.qlyPayloadBytes(b64(text)), onError);

// What the page's own writer produces: each step and asset value as JSON, "</script>" escaped.
const payload = (steps, assets) => '{"steps":[' + steps.map((s) => JSON.stringify(s).replaceAll('</script>', '<\\/script>')).join(',') +
  '],"assets":{' + Object.entries(assets).map(([k, v]) => JSON.stringify(k) + ':' + JSON.stringify(v).replaceAll('</script>', '<\\/script>')).join(',') + '}}';

const TRICKY = [
  'said </script> done', 'quote " and \\" and \\\\" end \\', '"},{"html":"x"}],"assets":{"@@A1@@":"',
  'caf\u00e9 \u2028 \u{1F600} \ud800 tab\t nl\n', '\\\\\\\\', '',
];

test('steps and assets come back as they were written', async () => {
  const step = (n, extra = {}) => ({ url: 'https://x.test/' + n, html: '<p class="a">' + n + '</p>', rect: { x: n, y: 2 }, options: [1, 'b', null], ...extra });
  const cases = [
    ['empty demo', [], {}],
    ['one step', [step(1)], { '@@A1@@': 'css' }],
    ['texts with escapes, brackets, closing tags and unicode', TRICKY.map((t, i) => step(i, { html: t, tooltip: t })),
      Object.fromEntries(TRICKY.map((t, i) => ['@@A' + (i + 1) + '@@', t]))],
    ['values of every JSON kind', [{ a: [[], {}, [{}]], b: true, c: false, d: null, e: -1.5e3, f: '' }, 7, 'text', [1]], { k: '' }],
    ['keys that need escapes', [step(1)], { 'a"b': 'x', '\\': 'y', '\u00e9': 'z', __proto__x: 'w' }],
  ];
  for (const [name, steps, assets] of cases) {
    const got = await decode(payload(steps, assets));
    assert.deepEqual(plain({ steps: got.steps, assets: got.assets }), { steps, assets }, name);
    assert.equal(got.steps.length, steps.length, name);
  }
});

test('members missing, null or of another kind read as a full parse would', async () => {
  const cases = [
    ['no assets', '{"steps":[{"a":1}]}', [{ a: 1 }], {}],
    ['no steps', '{"assets":{"a":"b"}}', [], { a: 'b' }],
    ['null steps', '{"steps":null,"assets":{"a":"b"}}', [], { a: 'b' }],
    ['steps as an object', '{"steps":{"0":1},"assets":[]}', { 0: 1 }, []],
    ['spaces everywhere', ' {\n "assets" : { "a" : "b" , "c":"d" } ,\t"steps" : [ 1 , {"x" : 2} ] } \n', [1, { x: 2 }], { a: 'b', c: 'd' }],
    ['a later member wins', '{"steps":[1],"assets":{"a":"1","a":"2"},"steps":[2]}', [2], { a: '2' }],
    ['other members are passed over', '{"v":{"steps":[9]},"steps":[1],"w":"]}"}', [1], {}],
    ['top value not an object', '[{"steps":[1]}]', [], {}],
  ];
  for (const [name, text, steps, assets] of cases) {
    const got = await decode(text);
    assert.deepEqual(plain({ steps: got.steps, assets: got.assets }), { steps, assets }, name);
  }
});

test('a text that is not the demo rejects', async () => {
  for (const text of ['', 'null', '{"steps": [', '{"steps":[{"a":"b}]}', '{"steps":[]}}', '{"steps":[1,,2]}', '{"steps"[1]}', '{"a":1] }', '{"steps":[1}]}', '{"steps":[1}}', '{"steps":[]}{"steps":[1]}', '{"steps":[]} 1']) {
    await assert.rejects(decode(text), undefined, JSON.stringify(text));
  }
});

test('values are parsed when first read; the first step needs no other step and only its assets', async () => {
  const text = '{"steps":[{"css":"@@A1@@"},{"bad":tru},{"css":"@@A2@@"}],"assets":{"@@A1@@":"a","@@A2@@":"b"}}';
  const errors = [];
  const got = await decode(text, (e) => errors.push(e));
  const lazy = (o, k) => typeof Object.getOwnPropertyDescriptor(o, k).get === 'function';
  assert.equal(got.steps.length, 3);
  assert.deepEqual(plain(got.steps[0]), { css: '@@A1@@' });
  assert.equal(got.assets['@@A1@@'], 'a');
  assert.deepEqual([lazy(got.steps, 0), lazy(got.steps, 1), lazy(got.steps, 2), lazy(got.assets, '@@A1@@'), lazy(got.assets, '@@A2@@')],
    [false, true, true, false, true]);
  // An asset that only a later step refers to is there when that step is read.
  assert.deepEqual(plain(got.steps[2]), { css: '@@A2@@' });
  assert.equal(got.assets['@@A2@@'], 'b');
  // A value that is no JSON shows only when it is read, and is reported.
  assert.deepEqual(errors, []);
  assert.throws(() => got.steps[1], (e) => e.name === "SyntaxError");
  assert.equal(errors.length, 1);
  // Written values stay written.
  got.steps[1] = { fixed: true };
  assert.deepEqual(plain(got.steps), [{ css: '@@A1@@' }, { fixed: true }, { css: '@@A2@@' }]);
});

test('the scan finds the same values wherever the text is cut into pieces', () => {
  const steps = [{ h: 'a\\"b\\', x: [1, { y: '}' }] }, { z: '\\' }, 'q"', { w: '\\\\\\"},{' }];
  const assets = { '@@A1@@': 'c"', '@@A2@@': '\\' };
  const text = payload(steps, assets);
  const want = { steps, assets };
  for (let a = 0; a <= text.length; a++) {
    for (let b = a; b <= text.length; b++) {
      const scan = boot.qlyPayloadScanner();
      for (const part of [text.slice(0, a), text.slice(a, b), text.slice(b)]) if (part) scan.push(part);
      const r = scan.end();
      const read = (span) => JSON.parse(r.piece(span[0], span[1]));
      const got = { steps: r.steps.map(read), assets: Object.fromEntries(r.assets.map(([k, v]) => [read(k), read(v)])) };
      assert.deepEqual(plain(got), want, `cut at ${a} and ${b}`);
    }
  }
});

test('base64 held in several texts gives the bytes of the whole, wherever it is cut', () => {
  const bytes = Buffer.from(Array.from({ length: 301 }, (_, i) => (i * 37) & 255));
  const padded = bytes.toString('base64');
  const cases = [[padded, []], [padded, [1]], [padded, [3, 7]], [padded, [4, 8, 12]], [padded, [padded.length - 1]],
    [padded, [0, 0, 5]], [padded, [2, 2, padded.length]], [padded.replace(/=+$/, ''), [5, 399]]];
  for (const [text, cuts] of cases) {
    const parts = [];
    let from = 0;
    for (const c of cuts) {
      parts.push(text.slice(from, c));
      from = c;
    }
    parts.push(text.slice(from));
    assert.deepEqual(Buffer.from(boot.qlyPartsBytes(parts)), bytes, JSON.stringify(cuts));
  }
  assert.equal(boot.qlyPartsBytes([]).length, 0);
  assert.throws(() => boot.qlyPartsBytes(['QUJD', '=QUJD']), (e) => e.name === 'InvalidCharacterError');
});
