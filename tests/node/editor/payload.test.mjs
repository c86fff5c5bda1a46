// The demo payload (chunks, gzip, base64), the Markdown transcript and the player parameters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import crypto from 'node:crypto';
import { loadSections } from '../lib/sections.mjs';

function load() {
  const P = loadSections(['stepsToJsonChunks', 'assetsToJsonChunks', 'compressPayloadToBase64', 'buildDemoTranscript',
    'buildPlayerParams', 'cutAtCodePoint']);
  Object.assign(P.run('globalThis'), { Blob, CompressionStream, Response, btoa });
  return P;
}

const decode = (b64) => zlib.gunzipSync(Buffer.from(b64, 'base64')).toString('utf8');

test('payload: the empty demo, "</script>" round trip, a payload past one 32 KiB slice', async () => {
  const P = load();
  const empty = await P.compressPayloadToBase64(P.stepsToJsonChunks([]), P.assetsToJsonChunks(undefined));
  assert.equal(decode(empty), '{"steps":[],"assets":{}}');

  const steps = [{ html: '<p>a</p><script>x()</script>', css: '@@A0@@' }, { html: '@@A1@@' }];
  const assets = { '@@A0@@': 'p{}', '@@A1@@': '<b>x</script></b>' };
  const b64 = await P.compressPayloadToBase64(P.stepsToJsonChunks(steps), P.assetsToJsonChunks(assets));
  assert.match(b64, /^[A-Za-z0-9+/]+=*$/);
  const json = decode(b64);
  assert.equal(json.includes('</script>'), false);
  assert.deepEqual(JSON.parse(json), { steps, assets });

  // Single texts instead of chunk lists; noise that does not compress, so the output passes 32 KiB.
  const noise = crypto.randomBytes(60000).toString('base64');
  const big = await P.compressPayloadToBase64('[' + JSON.stringify({ html: noise }) + ']', '{}');
  assert.ok(Buffer.from(big, 'base64').length > 32768);
  assert.equal(JSON.parse(decode(big)).steps[0].html, noise);
});

test('texts are cut on code-point boundaries', () => {
  const P = load();
  const emoji = '\u{1F600}';
  const cases = [
    ['short', 'abc', 5, 'abc'],
    ['exact', 'abcde', 5, 'abcde'],
    ['plain cut', 'abcdef', 5, 'abcde'],
    ['a pair across the cut is left out whole', 'abcd' + emoji, 5, 'abcd'],
    ['a pair before the cut stays', 'abc' + emoji + 'z', 5, 'abc' + emoji],
  ];
  for (const [what, text, n, want] of cases) assert.equal(P.cutAtCodePoint(text, n), want, what);
});

// Sets the transcript's inputs inside the page scope.
function demo(P, { name = '', title = {}, list = [], done = {} } = {}) {
  const g = P.run('globalThis');
  g.__in = { name, title, list, done };
  P.run(`projectName = __in.name; titlePage = Object.assign(defaultTitlePage(), __in.title);
    steps = __in.list; completionStep = Object.assign(defaultCompletionStep(), { title: '' }, __in.done);`);
  return P.buildDemoTranscript().split('\n');
}

test('transcript: headings, long tooltips, markup, pages, actions, the completion step', () => {
  const P = load();
  const t90 = 'T'.repeat(90);
  const t120 = 'L'.repeat(120);
  const e90 = 'E'.repeat(89) + '\u{1F600}' + 'tail';
  assert.deepEqual(demo(P, { list: [{ tooltip: 'Hi' }] }),
    ['# Interactive demo', 'A step by step walkthrough, 1 steps.', '## Step 1: Hi']);

  const lines = demo(P, {
    name: 'My <i>demo</i>',
    title: { title: 'Welcome', description: '' },
    list: [
      { tooltip: t90, title: 'Home', targetText: 'x'.repeat(70) },
      { tooltip: t120, title: 'Home', targetText: 'y'.repeat(71) },
      { tooltip: 'Press<br>this **Save** it', title: '', targetText: '  Open   menu ' },
      { tooltip: e90, title: 'Home', targetText: 'Country' },
      { tooltip: '', title: 'Form', selectOpen: { options: ['A', 'B <b>two</b>'], chosenIndex: 1 }, targetText: 'B' },
    ],
    done: { enabled: false, title: 'Complete', description: 'All <b>done</b>' },
  });
  assert.deepEqual(lines, [
    '# My demo',
    'Welcome',
    'A step by step walkthrough, 5 steps.',
    '## Step 1: ' + t90,
    'Page: Home',
    'Click: ' + 'x'.repeat(70),
    '## Step 2: ' + 'L'.repeat(90),
    t120,
    '## Step 3: Press this **Save** it',
    'Click: Open menu',
    '## Step 4: ' + 'E'.repeat(89),
    e90,
    '## Step 5',
    'Page: Form',
    'Choose: B two',
    '## Finished',
    'Complete',
    'All done',
  ]);
});

test('player parameters: twelve fields in order; exports never indexable; the transcript only when indexable', () => {
  const P = load();
  const g = P.run('globalThis');
  g.collectNavSettings = () => ({ brandingText: 'a</script>b' });
  P.run(`steps = [{ tooltip: 'Go' }]; projectName = 'D'; titlePage = Object.assign(defaultTitlePage(), { title: '</script>' });
    demoIndexable = true; demoFontFamily = "'Times New Roman'"; tooltipNavBackText = undefined;`);
  const p = P.buildPlayerParams('QUJD');
  assert.deepEqual(Object.keys(p), ['showChrome', 'titlePageJson', 'completionStepJson', 'checklistJson', 'navSettingsJson',
    'navPosition', 'navBackText', 'navNextText', 'fontFamily', 'payloadB64', 'indexable', 'transcriptMd']);
  assert.equal(p.showChrome, false);
  assert.equal(p.titlePageJson.includes('"title":"<\\/script>"'), true);
  assert.equal(JSON.parse(p.titlePageJson).title, '</script>');
  assert.equal(p.navSettingsJson, '{"brandingText":"a<\\/script>b"}');
  assert.deepEqual([p.navPosition, p.navBackText, p.navNextText, p.fontFamily, p.payloadB64],
    ['top-center', '', 'Next', "'Times New Roman'", 'QUJD']);
  assert.equal(p.indexable, true);
  assert.match(p.transcriptMd, /^# D\n/);

  g.buildDemoTranscript = () => { throw new Error('the transcript is not built'); };
  const exported = P.buildPlayerParams('QUJD', true);
  assert.equal(exported.indexable, false);
  assert.equal(exported.transcriptMd, '');
  P.run('demoIndexable = false');
  assert.equal(P.buildPlayerParams('QUJD').transcriptMd, '');
});

test('export file name and embed snippet', () => {
  const P = loadSections(['exportFileName', 'withHtmlExtension', 'embedSnippet']);
  const emoji = '\u{1F600}';
  const cases = [
    ['  Q3: Sales / Demo?  ', 'Q3 Sales  Demo.html'],
    ['', 'demo.html'],
    [undefined, 'demo.html'],
    [' <>:"/\\|?*\u0001 ', 'demo.html'],
    ['N'.repeat(80), 'N'.repeat(60) + '.html'],
    ['N'.repeat(59) + emoji + 'tail', 'N'.repeat(59) + '.html'],
    ['N'.repeat(58) + emoji + 'tail', 'N'.repeat(58) + emoji + '.html'],
  ];
  for (const [name, want] of cases) assert.equal(P.exportFileName(name), want, JSON.stringify(name));
  for (const [typed, want] of [['/d/demo', '/d/demo.html'], ['/d/a.HTML', '/d/a.HTML'], ['/d/a.htm', '/d/a.htm']]) {
    assert.equal(P.withHtmlExtension(typed), want);
  }

  const snippet = P.embedSnippet('https://site.test/d.html?a=1&b="x"<y>', '455');
  assert.equal(snippet, '<iframe src="https://site.test/d.html?a=1&amp;b=&quot;x&quot;&lt;y&gt;"\n' +
    '        width="100%"\n        height="455"\n        style="border:none; border-radius:10px;"\n' +
    '        loading="lazy">\n</iframe>');
  for (const [h, want] of [['', 700], ['455.9', 455], ['abc', 700], ['1200', 1200]]) {
    assert.match(P.embedSnippet('u', h), new RegExp('height="' + want + '"'), JSON.stringify(h));
  }
});

test('payload for a command: kept in the app whole or in pieces side by side, or the text outside it', async () => {
  const P = loadSections(['compressPayloadForCommand', 'splitPayloadParts', 'stepsToJsonChunks', 'assetsToJsonChunks']);
  Object.assign(P.run('globalThis'), { Blob, CompressionStream, Response, btoa });
  const win = P.run('window');
  const MB = 1024 * 1024;
  const calls = [];
  let answers = {};
  win.__QUILLORY__ = {
    dialog: {},
    core: { invoke: async (cmd, args) => { calls.push({ cmd, args }); return answers[cmd] ? answers[cmd](args) : null; } },
  };
  let piece = 0;
  answers = { keep_payload: () => 'kept', keep_payload_piece: () => 'piece' + piece++, join_payload: () => 'joined' };
  const steps = (sizes) => P.stepsToJsonChunks(sizes.map((n, i) => ({ html: String(i).repeat(n) })));
  const json = (args) => args.parts.join('');
  // [what, step sizes, the calls made, the pieces sent]
  const cases = [
    ['a small demo goes whole', [10, 20], ['keep_payload'], 0],
    ['just under two pieces goes whole', [32 * MB - 100], ['keep_payload'], 0],
    ['two pieces', [20 * MB, 14 * MB], ['keep_payload_piece', 'keep_payload_piece', 'join_payload'], 2],
    ['never more than four', [30 * MB, 30 * MB, 30 * MB], ['keep_payload_piece', 'keep_payload_piece',
      'keep_payload_piece', 'keep_payload_piece', 'join_payload'], 4],
  ];
  for (const [what, sizes, want, pieces] of cases) {
    calls.length = 0;
    piece = 0;
    const sc = steps(sizes);
    const got = await P.compressPayloadForCommand(sc, P.assetsToJsonChunks({}));
    assert.deepEqual(calls.map((c) => c.cmd), want, what);
    assert.equal(got.payloadB64, '', what);
    const sent = calls.filter((c) => c.cmd !== 'join_payload').map((c) => json(c.args)).join('');
    assert.equal(sent, '{"steps":' + sc.join('') + ',"assets":{}}', what + ': the parts in order');
    if (pieces) {
      assert.deepEqual(JSON.parse(JSON.stringify(calls.at(-1).args)), { pieces: Array.from({ length: pieces }, (_, i) => 'piece' + i) }, what);
      assert.equal(got.payloadRef, 'joined', what);
    } else {
      assert.equal(got.payloadRef, 'kept', what);
    }
  }

  // An answer that is not a reference is an error, not an empty payload.
  answers.keep_payload = () => null;
  await assert.rejects(P.compressPayloadForCommand(steps([1]), P.assetsToJsonChunks({})), /did not keep/);

  // Outside the app: the text itself.
  delete win.__QUILLORY__;
  const out = await P.compressPayloadForCommand(steps([5]), P.assetsToJsonChunks({}));
  assert.equal(out.payloadRef, null);
  assert.equal(decode(out.payloadB64), '{"steps":[{"html":"00000"}],"assets":{}}');
});

test('payload pieces: in order, at most the count asked, about equal', () => {
  const P = loadSections(['splitPayloadParts']);
  const parts = ['{', 'a'.repeat(100), ',', 'b'.repeat(50), ',', 'c'.repeat(300), 'd'.repeat(40), '}'];
  for (const count of [1, 2, 3, 4, 9]) {
    const pieces = P.splitPayloadParts(parts, count);
    assert.ok(pieces.length >= 1 && pieces.length <= count, 'count ' + count);
    assert.deepEqual([...pieces.flat()], parts, 'count ' + count);
    // No piece holds more than its share plus one part.
    const total = parts.join('').length;
    for (const p of pieces) assert.ok(p.join('').length <= total / count + 300, 'count ' + count);
  }
  assert.equal(P.splitPayloadParts(parts, 2).length, 2);
  assert.deepEqual(JSON.parse(JSON.stringify(P.splitPayloadParts([], 3))), [[]]);
});
