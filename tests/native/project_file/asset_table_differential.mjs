// The native asset table against the page's own functions on the same steps: hand cases at every
// threshold and matching rule, a few hundred seeded random documents, and the test fixtures. Both
// sides must give the same texts and the same table, entry by entry and in the same order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { loadSections, SOURCE_DIR } from '../../node/lib/sections.mjs';
import { makeSteps } from '../../fixtures/canvas/steps.mjs';
import { fiveSteps } from '../../fixtures/player-runtime/demo.mjs';
import { dashboardDemo } from '../../fixtures/player-dashboard/demo.mjs';
import { longDemo } from '../../fixtures/player-view/long-pages.mjs';

const TOOL = process.env.QLY_ASSET_TABLE_TOOL;
const P = loadSections(['deduplicateStepsForExport', 'rehydrateAssets']);

function native(request) {
  const r = spawnSync(TOOL, [], { input: JSON.stringify(request), maxBuffer: 1 << 30 });
  assert.equal(r.status, 0, String(r.stderr));
  return JSON.parse(r.stdout.toString('utf8'));
}

// The page's result in the tool's shape: only html and css, the table as ordered entries.
function pageDedupe(steps) {
  const r = P.deduplicateStepsForExport(steps, false);
  return {
    steps: r.steps.map((s) => {
      const o = {};
      if ('html' in s) o.html = s.html;
      if ('css' in s) o.css = s.css;
      return o;
    }),
    assets: Object.entries(r.assets),
  };
}

// Runs every document on both sides; names the first that differs.
function compareDedupe(docs) {
  docs = JSON.parse(JSON.stringify(docs));  // as both sides see them: no undefined members
  const got = native({ dedupe: docs.map(([, steps]) => steps) }).dedupe;
  docs.forEach(([what, steps], i) => assert.deepEqual(got[i], pageDedupe(steps), what));
  return got;
}

const pad = (n, ch = 'x') => ch.repeat(n);
const URI = 'data:image/png;base64,iVBORw0KGgo=';
const URI2 = 'data:font/woff2;base64,d09GMgABAAAAA+/=';
const svg = (len, inner = '') => {
  const open = '<svg viewBox="0 0 1 1">';
  return open + inner + pad(len - open.length - '</svg>'.length - inner.length, 'p') + '</svg>';
};
const style = (body, open = '<style>', close = '</style>') => open + body + close;
const escaped = (body) => '<iframe srcdoc="&lt;style&gt;' + body + '&lt;/style&gt;">';
const SEP = '/*@@quillory-sheet@@*/';
const OLD = '/*@@tessary-sheet@@*/';
const one = (html, css) => [{ html, css }];

const HAND = [
  ['no steps', []],
  ['steps without texts, and empty texts', [{}, { html: '' }, { css: '' }, { html: '', css: '' }]],
  ['style body of 255', one(style(pad(255)))],
  ['style body of 256', one(style(pad(256)))],
  ['style body of 257 with attributes', one(style(pad(257), '<style media="all" data-x="1">'))],
  ['style body of 255 units in 256 bytes', one(style('é' + pad(254)))],
  ['style body of 256 units with an astral character', one(style('😀' + pad(254)))],
  ['style body of 255 units with an astral character', one(style('😀' + pad(253)))],
  ['escaped style of 255', one(escaped(pad(255, 'e')))],
  ['escaped style of 256', one(escaped(pad(256, 'e')))],
  ['escaped style in capitals, gate open', one('&lt;styles ' + '&LT;STYLE&GT;' + pad(300) + '&LT;/STYLE&GT;')],
  ['escaped style in capitals only', one('&LT;STYLE&GT;' + pad(300) + '&LT;/STYLE&GT; style')],
  ['escaped style opening with attributes', one('&lt;style media=&quot;x&quot;&gt;' + pad(300) + '&lt;/style&gt;')],
  ['escaped and plain style of the same body', one(style(pad(300, 'q')) + escaped(pad(300, 'q')))],
  ['uppercase STYLE only', one('<STYLE>' + pad(300) + '</STYLE>' + URI)],
  ['uppercase STYLE with "style" elsewhere', one('<p style="x"></p><STYLE>' + pad(300) + '</Style>')],
  ['<stylex> is no style element', one('<stylex>' + pad(300) + '</style>')],
  ['style opening followed by white space', one(['\u3000', '\u00a0', '\ufeff', '\n', '\u2028'].map((w) => '<style' + w + 'a>' + pad(260, w === '\n' ? 'n' : 'w') + '</style>').join(''))],
  ['style opening followed by U+0085 or U+180E', one('<style\u0085>' + pad(300) + '</style><style\u180e>' + pad(300, 'y') + '</style>')],
  ['style without a closing tag', one('<style>' + pad(300) + '<style>' + pad(300))],
  ['style opening without its end', one('<style ' + pad(300))],
  ['"<style" at the very end', one(pad(10) + '<style')],
  ['a data URI inside a style body, body numbered after it', one(style(pad(260) + URI))],
  ['data URIs in html and css', [{ html: '<img src="' + URI + '">', css: 'a{background:url(' + URI2 + ')}' }]],
  ['data URI false starts', one('data:data:image/png;base64,AAAA data:;base64,AA "data:x;base64,"' + URI + 'data:x')],
  ['data URI cut by quotes and parentheses', one("data:a'b;base64,AA data:a)b;base64,AA data:image/gif;base64,R0lG\"x")],
  ['repeated values across steps', [
    { html: '<img src="' + URI + '">' + style(pad(300, 'r')), css: URI },
    { html: style(pad(300, 'r')) + '<img src="' + URI + '">', css: 'x' + SEP + URI },
  ]],
  ['svg of 299 and 300', one('<p>' + svg(299) + '</p>' + svg(300))],
  ['svg that shrinks below 300 once its data URI is a token', one(svg(305, '<image href="' + URI + '"/>'))],
  ['svgs sharing an image', [{ html: svg(400, URI) }, { html: svg(400, URI2) }, { html: svg(400, URI) }]],
  ['nested svg and svg look-alikes', one('<svg><svg>' + pad(400) + '</svg>' + pad(10) + '</svg><svgx>' + pad(400) + '</svg><SVG\n>' + pad(400) + '</SvG>')],
  ['"<svg" at the end', one(pad(5) + '<svg')],
  ['sheets with both separators', one('', pad(130, 'a') + OLD + pad(130, 'b') + SEP + pad(119, 'c') + SEP + pad(120, 'd'))],
  ['blank segments', one('', ' \t\n' + SEP + '\u3000' + SEP + '\u00a0\ufeff' + SEP + '' + SEP + pad(200))],
  ['segments that trim does not blank', one('', '\u0085' + SEP + '\u180e' + SEP + pad(200))],
  ['separator at both ends', one('', SEP + pad(200) + SEP)],
  ['broken separators', one('', '/*@@quillory-sheet@@*' + pad(6000) + '/*@@/*@@tessary-sheet@@*/' + pad(130))],
  ['sheet of 120 units in non-ASCII', one('', '中'.repeat(120) + SEP + '中'.repeat(119))],
  ['css of 4999 and 5000 without separator', [{ css: pad(4999) }, { css: pad(5000) }]],
  ['a sheet equal to an earlier data URI', [{ html: URI }, { css: URI + SEP + 'x' }]],
  ['a sheet that is one svg, then the same svg as a whole text', [{ css: svg(300) + SEP + 'x' }, { html: svg(300) }]],
  ['a literal token holds everything back', [{ html: pad(6000) + URI }, { css: 'a @@A12@@ b' }]],
  ['near-tokens do not', [{ html: pad(6000) + URI + '@@A@@ @@A1@ @@Ax@@' }]],
  ['whole html repeated in a later step', [{ html: pad(7000) + URI }, { html: 'short' }, { html: pad(7000) + URI }]],
  ['html of 4999 units repeated, scanned twice', [{ html: pad(4990) + svg(300).slice(0, 9) }, { html: pad(4999, 'é') + URI }, { html: pad(4999, 'é') + URI }]],
  ['html of 5000 units from astral characters', one(pad(2500, '😀'))],
];

test('hand cases: the same texts and the same table as the page', () => {
  compareDedupe(HAND);
});

// Documents made from the fragments the matching rules care about, drawn from pools so that values
// repeat across steps and documents.
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomDocuments(seed, count) {
  const rnd = mulberry32(seed);
  const int = (a, b) => a + Math.floor(rnd() * (b - a + 1));
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const chars = ['a', 'b', ' ', 'é', '中', '😀', '\u3000', '\u00a0', '\n', '>', '&', '"', ';'];
  const text = (n) => {
    let s = '';
    while (s.length < n) s += rnd() < 0.85 ? 'x' : pick(chars);
    return s;
  };
  const uris = Array.from({ length: 4 }, (_, i) => 'data:image/png;base64,' + pad(int(1, 30), 'ABC+/='[i]));
  const bodies = [254, 255, 256, 257, 300, 300].map((n) => text(n) + (rnd() < 0.3 ? pick(uris) : ''));
  const frags = [
    () => text(int(0, 30)),
    () => pick(uris),
    () => pick(['<style>', '<style media="x">', '<STYLE>', '<style\u3000>', '<Style\u00a0a>']) + pick(bodies) +
      pick(['</style>', '</STYLE>', '</sTyle>']),
    () => '&lt;style' + pick(['&gt;', ' a=1&gt;', '\u3000&GT;']) + pick(bodies) + pick(['&lt;/style&gt;', '&LT;/STYLE&GT;']),
    () => svg(int(295, 305), rnd() < 0.5 ? pick(uris) : ''),
    () => pick(['<style', '</style>', 'data:', '<svg', '</svg>', '&lt;style', '&gt;', 'style', '@@A', ';base64,']),
  ];
  const sheets = [...Array.from({ length: 5 }, () => text(int(115, 125))), '', ' ', '\u3000\n', '\u00a0'];
  const docs = [];
  for (let d = 0; d < count; d++) {
    const steps = [];
    const n = int(1, 6);
    for (let i = 0; i < n; i++) {
      const step = {};
      if (rnd() < 0.9) {
        if (steps.length && rnd() < 0.2 && steps[steps.length - 1].html !== undefined) {
          step.html = steps[int(0, steps.length - 1)].html ?? '';
        } else {
          let h = '';
          for (let k = int(0, 14); k > 0; k--) h += pick(frags)();
          if (rnd() < 0.2) h += text(int(4990, 5010) - h.length);
          step.html = h;
        }
      }
      if (rnd() < 0.8) {
        const parts = Array.from({ length: int(1, 4) }, () => (rnd() < 0.3 ? pick(frags)() : pick(sheets)));
        let css = parts[0];
        for (const p of parts.slice(1)) css += (rnd() < 0.8 ? SEP : OLD) + p;
        step.css = css;
      }
      steps.push(step);
    }
    if (rnd() < 0.04) steps[0].css = (steps[0].css ?? '') + '@@A' + int(0, 99) + '@@';
    docs.push(['random document ' + d + ' of seed ' + seed, steps]);
  }
  return docs;
}

test('seeded random documents: the same texts and the same table as the page', () => {
  const docs = randomDocuments(40, 400);
  const got = compareDedupe(docs);
  // The documents reach the paths they were made for.
  const made = got.flatMap((r) => [...r.assets.map(([, v]) => v), ...r.steps.map((st) => st.html || '')]);
  assert.ok(made.some((v) => /<style[^>]*>@@A\d+@@<\/style>/i.test(v)), 'a style body entry');
  assert.ok(made.some((v) => /&lt;style[^]*?&gt;@@A\d+@@&lt;\/style&gt;/i.test(v)), 'an escaped style body entry');
  assert.ok(made.some((v) => v.startsWith('<svg')), 'an svg entry');
  assert.ok(made.some((v) => v.startsWith('data:')), 'a data URI entry');
  assert.ok(got.some((r) => r.assets.length > 4), 'a table of several entries');
});

function fixtureSteps() {
  const whole = readdirSync(join(SOURCE_DIR, 'tests/fixtures/whole_job'))
    .map((f) => readFileSync(join(SOURCE_DIR, 'tests/fixtures/whole_job', f), 'utf8'));
  const styles = whole.map((h) => h.slice(h.indexOf('<style>') + 7, h.indexOf('</style>')));
  const expandAll = (demo) => demo.steps.map((s) => ({
    html: P.rehydrateAssets(s.html, demo.assets), css: P.rehydrateAssets(s.css, demo.assets) }));
  const texts = (steps) => steps.map((s) => {
    const o = {};
    if (typeof s.html === 'string') o.html = s.html;
    if (typeof s.css === 'string') o.css = s.css;
    return o;
  });
  return [
    ['captured pages, each twice', [...whole, ...whole].map((html, i) => ({ html, css: styles.slice(0, i % 4 + 1).join(SEP) }))],
    ['canvas steps', texts(makeSteps(6))],
    ['canvas steps padded past the whole-text threshold', texts(makeSteps(4)).map((s, i) => ({ ...s, html: s.html.repeat(40 + (i % 2)) }))],
    ['player demo as stored (a literal token)', texts(fiveSteps().steps)],
    ['player demo expanded', expandAll(fiveSteps())],
    ['dashboard demo expanded', expandAll(dashboardDemo())],
    ['long pages demo', texts(longDemo().steps)],
  ];
}

test('fixture steps: the same texts and the same table as the page', () => {
  compareDedupe(fixtureSteps());
});

test('expansion: the same text as the page, and de-duplication undone on both sides', () => {
  const chain = (depth) => Object.fromEntries(Array.from({ length: depth }, (_, i) =>
    ['@@A' + i + '@@', i === depth - 1 ? 'end' : '<@@A' + (i + 1) + '@@>']));
  const cases = [
    ['empty text', '', { '@@A0@@': 'x' }],
    ['no token', 'plain @@A text', { '@@A0@@': 'x' }],
    ['token missing from the table', 'a @@A0@@ b @@A7@@ c', { '@@A0@@': 'zero' }],
    ['values that are not strings', '@@A0@@ @@A1@@ @@A2@@ @@A3@@', { '@@A0@@': 5, '@@A1@@': null, '@@A2@@': { a: 1 }, '@@A3@@': 's' }],
    ['a table that is not an object', '@@A0@@', null],
    ['a table that is an array', '@@A0@@', ['x']],
    ['a self reference', 'x @@A0@@ y', { '@@A0@@': '@@A0@@' }],
    ['a self reference beside another token', '@@A0@@@@A1@@', { '@@A0@@': '@@A0@@', '@@A1@@': '@@A1@@!' }],
    ['a cycle', '@@A0@@', { '@@A0@@': '[@@A1@@]', '@@A1@@': '(@@A0@@)' }],
    ['near-tokens and leading zeros', '@@@A1@@ @@A@@A1@@ @@A01@@ @@A1@ @@A1', { '@@A1@@': 'one', '@@A01@@': 'zero-one' }],
    ['a chain of 5', '@@A0@@', chain(5)],
    ['a chain of 6', '@@A0@@', chain(6)],
    ['a chain of 7', '@@A0@@ and @@A3@@', chain(7)],
    ['non-ASCII values', '→@@A0@@←', { '@@A0@@': '中😀\u2028' }],
  ];
  // What de-duplication made, expanded again, must be the steps it started from.
  const hand = (what) => HAND.find(([w]) => w === what)[1];
  const repeated = hand('whole html repeated in a later step');
  const made = native({ dedupe: [repeated, hand('svgs sharing an image'), hand('sheets with both separators')] }).dedupe;
  for (const r of made) {
    const table = Object.fromEntries(r.assets);
    for (const s of r.steps) for (const t of [s.html, s.css]) if (t) cases.push(['made here: ' + t.slice(0, 20), t, table]);
  }
  const got = native({ rehydrate: cases.map(([, text, assets]) => ({ text, assets })) }).rehydrate;
  cases.forEach(([what, text, assets], i) => assert.equal(got[i], P.rehydrateAssets(text, assets), what));
  const back = made.map((r) => r.steps.map((s) => P.rehydrateAssets(s.html, Object.fromEntries(r.assets))));
  assert.deepEqual(back[0], repeated.map((s) => s.html));
  assert.ok(made[0].assets.length > 0);
  assert.equal(got[cases.findIndex(([w]) => w === 'a chain of 5')], '<<<<end>>>>');
  assert.equal(got[cases.findIndex(([w]) => w === 'a chain of 6')], '<<<<<@@A5@@>>>>>');
});

test('string escaping and UTF-16 lengths as the page has them', () => {
  const all = Array.from({ length: 0x80 }, (_, i) => String.fromCharCode(i)).join('');
  const strings = ['', all, 'a"b\\c/d', '\u2028\u2029', 'é中😀', '\u007f\u0080\u00ff', '</script>', '\ud83d\ude00'.repeat(3)];
  // Each character that needs an escape, and some that do not, at every place in and across eight-byte words.
  for (const c of ['"', '\\', '\u0000', '\u001f', '\n', ' ', '\u007f', 'é', '😀']) {
    for (let k = 0; k < 18; k++) strings.push('x'.repeat(k) + c + 'y'.repeat(17 - k) + c);
  }
  const got = native({ strings }).strings;
  strings.forEach((s, i) => {
    assert.equal(got[i].json, JSON.stringify(s), JSON.stringify(s));
    assert.equal(got[i].length, s.length, JSON.stringify(s));
  });
});
