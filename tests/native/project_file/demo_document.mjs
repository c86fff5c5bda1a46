// The native writer of demo documents against the page's own functions: the project text of a save,
// the payload text and its signature accumulators, and the references of an opened project's texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { loadSections } from '../../node/lib/sections.mjs';

const TOOL = process.env.QLY_DEMO_DOCUMENT_TOOL;
const REF_MIN = 16384;

function tool(request) {
  const r = spawnSync(TOOL, [], { input: JSON.stringify(request), maxBuffer: 1 << 28 });
  assert.equal(r.status, 0, String(r.stderr));
  return JSON.parse(r.stdout);
}

function load() {
  const P = loadSections(['serializeProjectWithProgress', 'buildProjectData', 'deduplicateStepsForExport',
    'stepsToJsonChunks', 'assetsToJsonChunks', 'payloadParts', 'payloadSignature', 'qlyOwnFields',
    'rehydrateProjectAssets']);
  P.run(`setSavingStage = () => {}; yieldToPaint = () => Promise.resolve();
    console = { log() {}, warn() {}, error() {} };`);
  return P;
}

// The document as the page sends it: each step's own fields with its html/css strings as 0, the texts
// beside them; with `byRef`, every text large enough goes by the reference the store will give it.
function demoDocument(P, steps, { forExport, byRef }) {
  const texts = [];
  const docSteps = steps.map((s) => {
    const copy = P.qlyOwnFields(s);
    if (forExport) delete copy.thumbnail;
    const step = {};
    for (const k of ['html', 'css']) {
      if (typeof copy[k] !== 'string') continue;
      const text = copy[k];
      copy[k] = 0;
      if (byRef && Buffer.byteLength(text) >= REF_MIN) {
        step[k] = { ref: 't' + texts.length.toString(16) };
        texts.push(text);
      } else {
        step[k] = text;
      }
    }
    return { json: JSON.stringify(copy), ...step };
  });
  return { texts, steps: docSteps };
}

const astral = '\u{1F600}';
const big = (seed, n = 20000) => (`<div class="${seed}">é ${astral} </script> \u0001\t"\\</div>`).repeat(Math.ceil(n / 30)).slice(0, n);
const dataUri = 'data:image/png;base64,' + 'QUJD'.repeat(40);

const demos = [
  {
    name: 'small texts, members that are not strings, "</script>" in texts and fields, a thumbnail',
    byRef: false,
    steps: () => [
      { html: '<p>a</script>é' + astral + '\u0001\n"\\</p>', css: 'p{}', tooltip: 'Go </script> ✓', thumbnail: dataUri },
      { html: null, css: 5, rect: { x: 1, y: 2.5 } },
      { tooltip: 'no texts at all' },
      { css: '', html: '' },
    ],
  },
  {
    name: 'large texts by reference, read back from memory and from the spill file; a literal token keeps them whole',
    byRef: true,
    steps: () => [
      { html: big('a'), css: big('c', 17000) + '@@A3@@', thumbnail: dataUri, tooltip: '</script>' },
      { html: big('a'), css: 'small' },
      { html: big('b', 30000), css: big('d', 40000) },
      { html: '<svg>' + 'x'.repeat(400) + '</svg><img src="' + dataUri + '">' },
    ],
  },
  {
    name: 'the asset table: pages, sheets, style bodies, data URIs and inline SVG shared between steps',
    byRef: true,
    steps: () => {
      const sheet = 'body{color:red}'.repeat(20);
      const page = '<style>' + 'p{margin:0}'.repeat(40) + '</style><img src="' + dataUri + '"><svg>' + 'y'.repeat(400) + '</svg>' + big('p');
      return [
        { html: page, css: sheet + '/*@@quillory-sheet@@*/' + sheet + '/*@@tessary-sheet@@*/  ' },
        { html: page, css: big('s', 6000) },
        { html: page + 'x', css: big('s', 6000) },
      ];
    },
  },
];

for (const demo of demos) {
  test(`save: ${demo.name}`, async () => {
    const P = load();
    const g = P.run('globalThis');
    g.__steps = demo.steps();
    P.run(`steps = __steps; projectName = 'Démo ${astral} </script>'; publishedDemoId = 'd1';`);
    const want = await P.serializeProjectWithProgress();
    const rest = Object.assign({}, P.buildProjectData());
    delete rest.steps;
    const doc = demoDocument(P, demo.steps(), { forExport: false, byRef: demo.byRef });
    assert.equal(doc.texts.length > 0, demo.byRef);
    const got = tool({ mode: 'save', texts: doc.texts, args: { path: '/x.qly', demo: { steps: doc.steps, rest: JSON.stringify(rest) } } });
    assert.equal(got.error, undefined);
    assert.equal(got.text, want);
  });

  test(`payload and signature: ${demo.name}`, () => {
    const P = load();
    const dd = P.deduplicateStepsForExport(demo.steps(), false);
    const stepChunks = P.stepsToJsonChunks(dd.steps);
    const assetChunks = P.assetsToJsonChunks(dd.assets);
    const want = P.payloadParts(stepChunks, assetChunks).join('');
    const doc = demoDocument(P, demo.steps(), { forExport: true, byRef: demo.byRef });
    const got = tool({ mode: 'payload', texts: doc.texts, args: { demo: { steps: doc.steps }, signature: true } });
    assert.equal(got.error, undefined);
    assert.equal(got.text, want);
    const parts = [...stepChunks, ...assetChunks];
    assert.equal(`${got.h1.toString(16)}-${got.h2.toString(16)}-${parts.length}`, P.payloadSignature(parts));
  });
}

test('the argument text in other spellings reads the same: spacing, escaped keys and texts', () => {
  const P = load();
  const doc = demoDocument(P, demos[1].steps(), { forExport: true, byRef: true });
  const args = { demo: { steps: doc.steps } };
  const want = tool({ mode: 'payload', texts: doc.texts, args });
  assert.equal(want.error, undefined);
  const spellings = {
    spaced: JSON.stringify(args, null, 2),
    'escaped key': JSON.stringify(args).replace('"steps"', '"st\\u0065ps"'),
    'escaped characters': JSON.stringify(args).replace(/é/g, '\\u00e9').replace(/\//g, '\\/'),
    'repeated members': '{"demo":{"steps":[{"json":"{}"}]},"demo":{"steps":[{"json":"{}"}],"steps":' + JSON.stringify(args.demo.steps) + '}}',
  };
  for (const [what, raw] of Object.entries(spellings)) {
    assert.notEqual(raw, JSON.stringify(args), what);
    assert.deepEqual(tool({ mode: 'payload', texts: doc.texts, raw }), want, what);
  }
  for (const raw of ['{"demo":{"steps":[]}} x', '{"demo":', '[]']) {
    assert.match(String(tool({ mode: 'payload', texts: [], raw }).error), /not valid JSON|expected an object/, raw);
  }
});

test('a reference the store does not hold, and a text without its place, are refused', () => {
  const cases = [
    ['unknown reference', [{ json: '{"html":0}', html: { ref: 't5' } }], /is no longer held/],
    ['not a reference', [{ json: '{"html":0}', html: { ref: 'x' } }], /is no longer held/],
    ['text with no placeholder', [{ json: '{"html":"<p>"}', html: 'x' }], /does not match its texts/],
  ];
  for (const [what, steps, error] of cases) {
    for (const mode of ['save', 'payload']) {
      const got = tool({ mode, texts: [], args: { path: '/x.qly', demo: { steps, rest: '{}' } } });
      assert.match(String(got.error), error, `${what} (${mode})`);
    }
  }
});

// What the page makes of an opened project: its steps' texts after the asset tokens are expanded.
const projects = [
  {
    name: 'large texts with no table; small, missing and non-string texts get no reference',
    text: () => JSON.stringify({
      steps: [{ html: big('a'), css: 'p{}' }, null, { html: 5, css: big('c', 17000) }, {}, 'x', { html: big('s', REF_MIN - 1) }],
      projectName: 'n',
    }),
  },
  {
    name: 'a table that is not an object expands nothing',
    text: () => JSON.stringify({ steps: [{ html: big('a') + '@@A0@@' }], assets: ['@@A0@@'] }),
  },
  {
    name: 'escapes as any JSON writer may write them; a lone surrogate is no text the page would send back',
    text: () => JSON.stringify({ steps: [{ html: big('a'), css: big('b') }, { html: big('c') + '\ud800' }] })
      .replace(/é/g, '\\u00e9').replace(/\u{1F600}/gu, '\\ud83d\\ude00').replace(/\//g, '\\/'),
  },
  {
    name: 'repeated members: the last one counts',
    text: () => `{"steps":[{"html":${JSON.stringify(big('x'))}}],"steps":[{"html":${JSON.stringify(big('a'))},"html":5},` +
      `{"css":"p","css":${JSON.stringify(big('c'))}}]}`,
  },
  {
    name: 'tokens expanded from the table, nested ones too, into texts that only then pass the size',
    text: () => JSON.stringify({
      steps: [{ html: '<p>@@A0@@</p>', css: '@@A1@@' }, { html: '@@A0@@@@A9@@' }],
      assets: { '@@A0@@': big('a') + '@@A1@@', '@@A1@@': big('c', 17000) },
    }),
  },
];

for (const p of projects) {
  test(`opened project: ${p.name}`, () => {
    const P = load();
    const text = p.text();
    const steps = JSON.parse(text).steps;
    P.rehydrateProjectAssets(steps, JSON.parse(text).assets);
    const got = tool({ mode: 'refs', project: text });
    assert.equal(got.refs.steps.length, steps.length);
    got.refs.steps.forEach((entry, i) => {
      const s = steps[i];
      for (const k of ['html', 'css']) {
        const value = s && typeof s === 'object' ? s[k] : undefined;
        if (typeof value === 'string' && value.isWellFormed() && Buffer.byteLength(value) >= REF_MIN) {
          assert.equal(got.texts[entry[k]], value, `step ${i} ${k}`);
          assert.equal(entry[k + 'Length'], value.length, `step ${i} ${k} length`);
        } else {
          assert.equal(entry[k], undefined, `step ${i} ${k}`);
        }
      }
    });
  });
}

test('opened project: texts that are not a project with steps answer null', () => {
  for (const text of ['[1]', '{"steps":{}}', '{"steps":"x"}', '{"name":1}', '{"steps":[', '"x"']) {
    assert.equal(tool({ mode: 'refs', project: text }).refs, null, text);
  }
  assert.deepEqual(tool({ mode: 'refs', project: '{"steps":[]}' }).refs, { steps: [] });
});
