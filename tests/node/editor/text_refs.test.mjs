// The demo document: what the page sends in place of the whole text, written back by a model of
// the app's writer (texts by reference expanded, the page's own deduplication), must give exactly
// the project text and the payload the page's own serialisers give, for a demo whose steps were
// edited in place, added, deleted or left as they came; and the publish signature folded on from
// the app's accumulators must equal the page's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';
import { writeDemoDocument } from '../../page/lib/demo_writer.mjs';

const PAGE_FNS = ['deduplicateStepsForExport', 'stepsToJsonChunks', 'assetsToJsonChunks', 'payloadParts', 'foldSignature',
  'SIGNATURE_START'];

function load() {
  const P = loadSections([...PAGE_FNS, 'serializeProjectWithProgress', 'projectDemoDocument', 'withTextRefs', 'rememberTextRef',
    'keepDemoPayload', 'preparePublishPayload', 'payloadSignature', 'signatureText']);
  P.run(`setSavingStage = () => {}; yieldToPaint = () => Promise.resolve(); console = { log() {}, warn() {}, error() {} };`);
  // The app: it holds the texts it handed over and writes the documents it is given.
  const texts = new Map();
  const calls = [];
  P.run('window').__QUILLORY__ = {
    dialog: {},
    core: {
      invoke: async (cmd, args) => {
        const written = writeDemoDocument(cmd, args.demo, texts, P);
        calls.push({ cmd, args, written });
        return cmd === 'keep_payload' && args.signature ? { ref: 'p1', h1: written.h1, h2: written.h2 } : 'p1';
      },
    },
  };
  // What the app hands the page: the text kept under a new reference, and that reference remembered.
  const handOver = (text) => {
    const ref = 't' + texts.size.toString(16);
    texts.set(ref, text);
    P.rememberTextRef(text, ref);
    return text;
  };
  return { P, texts, calls, handOver };
}

const pad = (n, seed) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + ((i * 7 + seed) % 26))).join('');
const sheet = (seed) => '.c' + seed + '{color:red}' + pad(400, seed);
const SEP = '/*@@quillory-sheet@@*/';
const svg = '<svg viewBox="0 0 10 10">' + pad(400, 3) + '</svg>';
const dataUri = 'data:image/png;base64,' + 'QUJD'.repeat(100);
// A captured page: large, with style bodies, an inline picture, a data URI, "</script>", text
// outside ASCII (an astral character among it) and control characters.
const page = (seed) => '<html><head><style>' + pad(300, seed % 2) + '</style><script>x()</script></head><body>' +
  svg + '<img src="' + dataUri + '"> é 日本 \u{1F600} \u0001\t"q"\\ ' + pad(6000, seed) + '</body></html>';

// [what, the steps as opened (html, css), what the author then does to `steps`]
const CASES = [
  ['edited in place, added, deleted, untouched', [[page(1), sheet(1) + SEP + sheet(2)], [page(2), sheet(2)],
    [page(3), sheet(1) + SEP + sheet(3)], [page(1), null]],
  (steps, P) => {
    steps[1].html = steps[1].html.replace('<body>', '<body class="edited">');
    steps.splice(2, 1);
    steps.push({ html: page(9), css: sheet(2), tooltip: 'new </script> step', thumbnail: 'data:image/png;base64,AA==' });
  }],
  ['small texts, nothing shared', [['<p>a</p>', 'p{}'], ['<p>b</p>', '']], () => {}],
  ['a text that holds a token: nothing is shared', [[page(1) + '@@A7@@', sheet(1)], [page(1), sheet(1)]], () => {}],
];

function openDemo({ P, handOver }, opened, edit) {
  const steps = opened.map(([html, css], i) => {
    const s = { id: 's' + i, tooltip: 'Step ' + i, html: handOver(html), rect: { x: i, y: 1, w: 2, h: 3 }, thumbnail: 'data:t' + i };
    if (css !== null) s.css = handOver(css);
    return s;
  });
  // A member that is not a string stays in the step's JSON as it is.
  steps[0].thumbnail = null;
  edit(steps, P);
  P.run('(s) => { steps = s; projectName = "Q </script> \u00e9"; }')(steps);
  return steps;
}

test('the demo document writes back to exactly the page\'s own project text and payload', async () => {
  for (const [what, opened, edit] of CASES) {
    const app = load();
    const { P, calls } = app;
    const steps = openDemo(app, opened, edit);

    // The save: a text as it came goes as its reference, a changed or new one as text.
    const demo = await P.projectDemoDocument();
    const sent = P.withTextRefs(demo);
    const kinds = Array.from(sent.steps, (e) => [typeof e.html === 'string' ? 'text' : 'ref', e.css === undefined ? '-' :
      typeof e.css === 'string' ? 'text' : 'ref']);
    if (what.startsWith('edited')) {
      assert.deepEqual(kinds, [['ref', 'ref'], ['text', 'ref'], ['ref', '-'], ['text', 'ref']], what);
    }
    const saved = writeDemoDocument('save_qly_file', sent, app.texts, P).text;
    assert.equal(saved, await P.serializeProjectWithProgress(), what + ': the project text');

    // Export and publish: the same payload, and the same signature over it and the chunks after it.
    const list = steps.slice();
    const prepared = await P.preparePublishPayload(list);
    assert.equal(prepared.payload && (await prepared.payload()).payloadRef, 'p1', what);
    const dd = P.deduplicateStepsForExport(list, false);
    const stepChunks = P.stepsToJsonChunks(dd.steps);
    const assetChunks = P.assetsToJsonChunks(dd.assets);
    assert.equal(calls.at(-1).written.text, P.payloadParts(stepChunks, assetChunks).join(''), what + ': the payload');
    assert.equal(calls.at(-1).args.demo.steps.some((e) => /thumbnail/.test(e.json)), false, what + ': no thumbnails');
    const after = ['{"title":"T \u{1F600}"}', '{"showChrome":true}'];
    assert.equal(P.signatureText(P.foldSignature(prepared.fold, after)),
      P.payloadSignature([...stepChunks, ...assetChunks, ...after]), what + ': the publish signature');
  }
});

test('a text that is not well-formed keeps the whole-text path', async () => {
  const app = load();
  const { P } = app;
  const steps = openDemo(app, [[page(1), sheet(1)], [page(2), sheet(2)]], (s) => { s[1].css += '\ud800'; });
  assert.equal(await P.projectDemoDocument(), null);
  assert.equal(await P.keepDemoPayload(steps.slice(), false), null);
  assert.equal(app.calls.length, 0);
  // Taken as it came from the app, a text is by definition the one it holds.
  steps[1].css = steps[0].css;
  assert.notEqual(await P.projectDemoDocument(), null);
});
