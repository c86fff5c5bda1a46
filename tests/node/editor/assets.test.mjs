// The asset table: thresholds, token numbering, the style, data URI and SVG stages, the sheet
// separator, thumbnails, expansion limits, and that expanding what was de-duplicated gives the
// steps back exactly (a literal token in page text included).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

const P = loadSections(['deduplicateStepsForExport', 'rehydrateProjectAssets', 'replaceDataUris']);
const plain = (v) => JSON.parse(JSON.stringify(v));
const dedupe = (steps, keep = false) => plain(P.deduplicateStepsForExport(steps, keep));
const expand = (steps, assets) => plain(P.rehydrateProjectAssets(plain(steps), assets));

const pad = (n, ch = 'x') => ch.repeat(n);
const URI = 'data:image/png;base64,iVBORw0KGgo=';
// An svg element of exactly `len` characters (after its data URIs were replaced).
const svg = (len) => {
  const open = '<svg viewBox="0 0 1 1">';
  const close = '</svg>';
  return open + pad(len - open.length - close.length, 'p') + close;
};
const styleBlock = (len) => '<style media="all">' + pad(len, 'b') + '</style>';
const escapedStyle = (len) => '&lt;style&gt;' + pad(len, 'e') + '&lt;/style&gt;';

test('which texts become entries: each threshold on both sides', () => {
  // [what, html, css, number of entries, html stays inline]
  const cases = [
    ['markup of 4999 stays inline', pad(4999), '', 0, true],
    ['markup of 5000 becomes a token', pad(5000), '', 1, false],
    ['a short data URI is still stored', '<img src="' + URI + '">', '', 1, false],
    ['svg of 299 stays inline', '<p>' + svg(299) + '</p>', '', 0, true],
    ['svg of 300 becomes a token', '<p>' + svg(300) + '</p>', '', 1, false],
    ['style body of 255 stays inline', styleBlock(255), '', 0, true],
    ['style body of 256 becomes a token', styleBlock(256), '', 1, false],
    ['escaped style body of 255 stays inline', '<iframe srcdoc="' + escapedStyle(255) + '">', '', 0, true],
    ['escaped style body of 256 becomes a token', '<iframe srcdoc="' + escapedStyle(256) + '">', '', 1, false],
    ['css bundle without separator, 4999', '', pad(4999, 'c'), 0, true],
    ['css bundle without separator, 5000', '', pad(5000, 'c'), 1, true],
  ];
  for (const [what, html, css, entries, inline] of cases) {
    const r = dedupe([{ html, css }]);
    assert.equal(Object.keys(r.assets).length, entries, what);
    if (inline) assert.ok(!r.steps[0].html.includes('@@A') || html === '', what + ': html inline');
    else assert.match(r.steps[0].html, /@@A\d+@@/, what);
  }
});

test('data URIs are found where the global expression finds them, and only there', () => {
  const re = /data:[^;"')]+;base64,[A-Za-z0-9+/=]+/g;
  const cases = [
    ['none', '<p>no uri here</p>'],
    ['at the start and at the end', URI + ' mid ' + URI],
    ['the whole text', URI],
    ['a false start just before a real one', 'data:data:image/png;base64,AAAA'],
    ['a false start that is not base64', '<a href="data:text/plain,hi">' + URI + '</a>'],
    ['base64 run cut by a quote', '"data:image/gif;base64,R0lG"od'],
    ['no type before ";base64,"', 'data:;base64,AAAA ' + URI],
    ['many in a row', [1, 2, 3].map((i) => 'data:image/png;base64,' + pad(i, 'Q')).join('')],
    ['only a prefix', 'xx data:'],
  ];
  for (const [what, text] of cases) {
    const seen = [];
    const want = text.replace(re, (m) => '<' + m.length + '>');
    assert.equal(P.replaceDataUris(text, (m) => { seen.push(m); return '<' + m.length + '>'; }), want, what);
    assert.deepEqual(seen, text.match(re) || [], what);
  }
});

test('an svg is measured after its data URIs were replaced; two that share an image become one', () => {
  // 320 characters as written, 299 once its 34-character URI is a 6-character token.
  const inner = '<image href="' + URI + '"/>';
  const body = pad(299 - '<svg viewBox="0 0 1 1">'.length - '</svg>'.length - (inner.length - URI.length + 6), 'q');
  const s = '<svg viewBox="0 0 1 1">' + inner + body + '</svg>';
  const r = dedupe([{ html: s }, { html: s.replace('viewBox', 'viewbox') }]);
  assert.equal(s.length > 300, true);
  assert.deepEqual(Object.keys(r.assets), ['@@A0@@'], 'only the image is shared; the svg stays inline');
  assert.equal(r.steps[0].html, s.replace(URI, '@@A0@@'));
});

test('capital style tags skip the style stage when "style" is nowhere in lower case', () => {
  const html = '<STYLE>' + pad(400, 'k') + 'url(' + URI + ')</STYLE>';
  const r = dedupe([{ html }]);
  assert.deepEqual(r.assets, { '@@A0@@': URI });
  assert.equal(r.steps[0].html, html.replace(URI, '@@A0@@'));
  // With "style" elsewhere in lower case, the capital tags match too.
  const r2 = dedupe([{ html: html + '<p class="style"></p>' }]);
  assert.deepEqual(Object.keys(r2.assets), ['@@A0@@', '@@A1@@']);
  assert.equal(r2.assets['@@A1@@'], pad(400, 'k') + 'url(@@A0@@)');
});

test('numbering follows creation; repeated markup shares one entry found without a scan', () => {
  const page = '<div><img src="' + URI + '"></div>' + pad(7000 - 31 - URI.length);
  const r = dedupe([{ html: page, css: '' }, { html: page, css: '' }]);
  assert.deepEqual(Object.keys(r.assets), ['@@A0@@', '@@A1@@']);
  assert.equal(r.assets['@@A0@@'], URI);
  assert.equal(r.assets['@@A1@@'], page.replace(URI, '@@A0@@'));
  assert.deepEqual(r.steps.map((s) => s.html), ['@@A1@@', '@@A1@@']);
  assert.deepEqual(r.steps.map((s) => s.css), ['', '']);
});

test('style sheets: old separator rewritten, blank segments kept, 119 inline and 120 stored', () => {
  const sheet119 = pad(119, 'a');
  const sheet120 = pad(120, 'b');
  const css = sheet119 + '/*@@tessary-sheet@@*/  \n ' + '/*@@quillory-sheet@@*/' + sheet120;
  const r = dedupe([{ html: '<p>x</p>', css }, { html: '<p>y</p>', css: sheet120 + '/*@@quillory-sheet@@*/' + sheet119 }]);
  assert.equal(r.steps[0].css, sheet119 + '/*@@quillory-sheet@@*/  \n /*@@quillory-sheet@@*/@@A0@@');
  assert.equal(r.steps[1].css, '@@A0@@/*@@quillory-sheet@@*/' + sheet119);
  assert.deepEqual(r.assets, { '@@A0@@': sheet120 });
});

test('thumbnails: dropped unless kept, never tokenised; other fields and the input untouched', () => {
  const thumb = 'data:image/jpeg;base64,/9j/AAAA';
  const input = [{ html: pad(6000), css: '', thumbnail: thumb, tooltip: 'Hi', rect: { x: 1, y: 2 } }];
  const before = JSON.stringify(input);
  const dropped = dedupe(input, false);
  assert.equal('thumbnail' in dropped.steps[0], false);
  const kept = dedupe(input, true);
  assert.equal(kept.steps[0].thumbnail, thumb);
  assert.deepEqual(Object.values(kept.assets), [pad(6000)]);
  assert.equal(kept.steps[0].tooltip, 'Hi');
  assert.equal(JSON.stringify(input), before, 'the editor\'s steps are not changed');
  assert.deepEqual(dedupe([]), { steps: [], assets: {} });
});

test('expansion: nesting limit, unknown and partial tokens, a missing table', () => {
  const chain = { '@@A1@@': '1(@@A2@@)', '@@A2@@': '2(@@A3@@)', '@@A3@@': '3(@@A4@@)', '@@A4@@': '4(@@A5@@)',
    '@@A5@@': '5(@@A6@@)', '@@A6@@': 'six', '@@A7@@': '@@A7@@', '@@A8@@': 8, '@@A9@@': '@@A2@@' };
  const cases = [
    ['five levels expand fully', '@@A2@@', '2(3(4(5(six))))'],
    ['a sixth level stays a token', '@@A1@@', '1(2(3(4(5(@@A6@@)))))'],
    ['a token that is a token whole counts as a level', '@@A9@@', '2(3(4(5(@@A6@@))))'],
    ['the same levels inside a text', '<@@A1@@>', '<1(2(3(4(5(@@A6@@)))))>'],
    ['a token standing for itself', '@@A7@@', '@@A7@@'],
    ['a token whose entry is no text stays', '@@A8@@', '@@A8@@'],
    ['a token the table lacks stays', '@@A99@@', '@@A99@@'],
    ['unknown token stays', 'a @@A99@@ b', 'a @@A99@@ b'],
    ['incomplete token stays', 'x @@A b @@A12 c', 'x @@A b @@A12 c'],
  ];
  for (const [what, html, want] of cases) {
    assert.equal(expand([{ html, css: html }], chain)[0].html, want, what);
    assert.equal(expand([{ html, css: html }], chain)[0].css, want, what + ' (css)');
  }
  const steps = [{ html: '@@A1@@', title: '@@A1@@' }];
  assert.deepEqual(expand(steps, undefined), steps, 'no table: untouched');
  assert.equal(expand(steps, chain)[0].title, '@@A1@@', 'only html and css are expanded');
});

test('de-duplicate then expand gives the steps back, a literal token in page text included', () => {
  const sheet = '.a{background:url(' + URI + ')}' + pad(300, 's');
  const page = (i) => '<html><style>' + sheet + '</style>' + svg(400).replace('pppp', '<image href="' + URI + '"/>') +
    '<iframe srcdoc="' + escapedStyle(500) + '"></iframe>' + pad(6000, 'm') + (i ? '<p>step ' + i + '</p>' : '');
  const steps = [
    { html: page(0), css: sheet + '/*@@tessary-sheet@@*/' + pad(130, 'y'), thumbnail: 'data:image/png;base64,AA==' },
    { html: page(0), css: sheet + '/*@@quillory-sheet@@*/' + pad(130, 'y') + '/*@@quillory-sheet@@*/' + pad(140, 'z') },
    { html: page(2), css: '' },
  ];
  const r = dedupe(steps, true);
  assert.ok(Object.keys(r.assets).length >= 5);
  const back = expand(r.steps, r.assets);
  const want = plain(steps);
  want[0].css = want[0].css.replace('/*@@tessary-sheet@@*/', '/*@@quillory-sheet@@*/');
  assert.deepEqual(back, want);

  // Page text that happens to hold "@@A0@@" must come back as written, not as another asset.
  const literal = [{ html: '<code>@@A0@@</code>' + page(1), css: '' }, { html: page(1), css: '' }];
  const r2 = dedupe(literal, true);
  assert.deepEqual(r2.assets, {}, 'no table when page text holds a token');
  assert.deepEqual(expand(r2.steps, r2.assets), plain(literal));
});
