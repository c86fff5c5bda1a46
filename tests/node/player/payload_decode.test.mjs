// The player page's payload decoder: base64 of gzip of {"steps":[...],"assets":{...}}, split into
// its steps and asset values by a scan, each value parsed when first read.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const SOURCE = fs.readFileSync(path.join(SOURCE_DIR, 'frontend/player/shell/player-boot.js'), 'utf8');

// A document being parsed, as far as the payload reader sees it: the parser adds the payload
// element to the body, then text nodes to its content, may grow the last text node, and at the
// end fires DOMContentLoaded. Observers hear of added children as the page's would.
class FakeObserver {
  constructor(callback) { this.callback = callback; this.node = null; }
  observe(node) { this.node = node; node.observers.push(this); }
  disconnect() { if (this.node) this.node.observers = this.node.observers.filter((o) => o !== this); this.node = null; }
}
class FakeParent {
  constructor() { this.childNodes = []; this.observers = []; }
  append(node) {
    const last = this.childNodes[this.childNodes.length - 1];
    if (last) last.nextSibling = node;
    this.childNodes.push(node);
    for (const o of [...this.observers]) o.callback([]);
  }
}
function fakeDocument() {
  const doc = {
    readyState: 'loading', body: new FakeParent(), element: null, listeners: [],
    getElementById: (id) => (doc.element && id === 'demoPayload' ? doc.element : null),
    addEventListener: (type, fn) => { if (type === 'DOMContentLoaded') doc.listeners.push(fn); },
    // The parser's steps.
    open() { doc.element = { content: new FakeParent() }; doc.body.append(doc.element); },
    text(data) { doc.element.content.append({ nodeType: 3, data, nextSibling: null }); },
    grow(data) { const nodes = doc.element.content.childNodes; nodes[nodes.length - 1].data += data; },
    done() { doc.readyState = 'interactive'; for (const fn of doc.listeners) fn(); },
  };
  return doc;
}

function loadBoot() {
  const ctx = vm.createContext({ ReadableStream, DecompressionStream, TextDecoder, Uint8Array, atob, MutationObserver: FakeObserver });
  vm.runInContext(SOURCE + '\nthis.qlyPayloadBytes = qlyPayloadBytes;' +
    ' this.qlyPayloadScanner = qlyPayloadScanner;' +
    ' this.qlyStreamPayload = qlyStreamPayload; this.qlyDemoFromScan = qlyDemoFromScan;' +
    ' this.qlyBase64Inflater = qlyBase64Inflater; this.QLY_INFLATE_SLICE = QLY_INFLATE_SLICE;', ctx);
  return ctx;
}
const boot = loadBoot();
const plain = (v) => JSON.parse(JSON.stringify(v));
const b64 = (text) => zlib.gzipSync(Buffer.from(text, 'utf8')).toString('base64');
// Through the page's own reader: base64 in, batches to the decompressor, the scan's result out.
const decode = async (text, onError) => {
  const sink = boot.qlyBase64Inflater();
  sink.add(b64(text));
  return boot.qlyDemoFromScan(await sink.end(), onError);
};
// The bytes the base64 reader hands to the decompressor, joined.
function partsBytes(texts) {
  const writes = [];
  const sink = boot.qlyBase64Inflater({ write: (b) => writes.push(Buffer.from(b)), end() {}, abort() {} });
  for (const t of texts) sink.add(t);
  sink.end();
  return Buffer.concat(writes);
}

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
    assert.deepEqual(partsBytes(parts), bytes, JSON.stringify(cuts));
  }
  assert.equal(partsBytes([]).length, 0);
  assert.throws(() => partsBytes(['QUJD', '=QUJD']), (e) => e.name === 'InvalidCharacterError');
});

test('the payload is read while the page is parsed, wherever its text is cut and however it arrives', async () => {
  const steps = [{ html: '<p>' + 'x'.repeat(5000) + '</p>', css: '@@A1@@' }, { html: 'caf\u00e9 "q" \\ </script>' }];
  const assets = { '@@A1@@': 'b{color:red}' };
  const text = b64(payload(steps, assets));
  // Each plan is the parser's steps: [kind, length] where 'text' adds a node and 'grow' lengthens the last.
  const plans = [
    ['whole at once', [['text', Infinity]]],
    ['in nodes of 4', [['text', 4], ['text', 4], ['text', Infinity]]],
    ['cut off the quartets', [['text', 1], ['text', 6], ['text', 3], ['text', 97], ['text', Infinity]]],
    ['the last node grows', [['text', 5], ['grow', 7], ['text', 2], ['grow', 1], ['grow', Infinity]]],
    ['every node grows', [['text', 3], ['grow', 3], ['text', 11], ['grow', 100], ['text', 1], ['grow', Infinity]]],
    ['empty nodes between', [['text', 0], ['text', 8], ['text', 0], ['text', Infinity], ['text', 0]]],
  ];
  for (const [name, plan] of plans) {
    for (const late of [false, true]) {
      const doc = fakeDocument();
      // The reader starts before the element (the boot script precedes it) or after the parse.
      let result = late ? null : boot.qlyStreamPayload(doc, 'demoPayload');
      doc.open();
      let at = 0;
      for (const [kind, length] of plan) {
        const part = text.slice(at, at + length);
        at += part.length;
        if (kind === 'text') doc.text(part);
        else doc.grow(part);
      }
      assert.equal(at, text.length, name);
      doc.done();
      if (late) result = boot.qlyStreamPayload(doc, 'demoPayload');
      const got = boot.qlyDemoFromScan(await result);
      assert.deepEqual(plain({ steps: got.steps, assets: got.assets }), { steps, assets }, `${name}${late ? ', read after the parse' : ''}`);
    }
  }
});

test('a payload that is not the demo rejects when streamed, and nothing is read after', async () => {
  const good = b64(payload([{ a: 1 }], {}));
  const cases = [
    ['no element', null],
    ['empty element', []],
    ['not base64 in an early node', ['QUJD', '=QUJD', good]],
    ['not gzip', [Buffer.from('{"steps":[]}').toString('base64')]],
    ['cut short', [good.slice(0, 24)]],
    ['not the demo', [b64('{"steps": [')]],
  ];
  for (const [name, nodes] of cases) {
    const doc = fakeDocument();
    const result = boot.qlyStreamPayload(doc, 'demoPayload');
    if (nodes) {
      doc.open();
      for (const n of nodes) doc.text(n);
    }
    doc.done();
    await assert.rejects(result, undefined, name);
  }
  // Broken text found while the parse goes on (after a batch's worth) fails at once and stops watching.
  const doc = fakeDocument();
  const result = boot.qlyStreamPayload(doc, 'demoPayload');
  doc.open();
  doc.text('QU=D' + 'A'.repeat(1 << 21));
  doc.text('QUJD');
  await assert.rejects(result);
  assert.equal(doc.readyState, 'loading');
  assert.deepEqual([doc.body.observers.length, doc.element.content.observers.length], [0, 0]);
});

test('base64 reaches the decompressor in slices of at most one slice size, however the text is held', () => {
  const slice = boot.QLY_INFLATE_SLICE;
  const bytes = Buffer.alloc(slice * 3 + 1234);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) >> 3;
  const text = bytes.toString('base64');
  const cases = [['one text', [text.length]], ['texts of 64K', Array(Math.ceil(text.length / 65536)).fill(65536)],
    ['uneven texts', [7, slice * 2 + 1, 3, slice - 5, Infinity]]];
  for (const [name, lengths] of cases) {
    const writes = [];
    const sink = boot.qlyBase64Inflater({ write: (b) => writes.push(Buffer.from(b)), end() {}, abort() {} });
    let at = 0;
    for (const n of lengths) {
      sink.add(text.slice(at, at + n));
      at = Math.min(text.length, at + n);
    }
    sink.end();
    assert.ok(writes.every((w) => w.length <= slice), name + ': ' + writes.map((w) => w.length));
    assert.ok(writes.length >= 4, name);
    assert.deepEqual(Buffer.concat(writes), bytes, name);
  }
});
