// The project text: member order compared as text, the asset table only when it has entries,
// progress per step, the console line; and the small rules of the open flow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from '../lib/sections.mjs';

function load() {
  const P = loadSections(['serializeProjectWithProgress', 'buildProjectData', 'sortByClickTime', 'withQlyExtension',
    'isRawCapture']);
  // The overlay and the paint are the browser's; here they only record.
  P.run(`globalThis.__stages = []; setSavingStage = (t, p) => __stages.push([t, p]);
    yieldToPaint = () => Promise.resolve(); console = { log: (l) => __stages.push(['log', l]), warn() {}, error() {} };`);
  return P;
}

const DEFAULTS_TAIL = '"brandingEnabled":false,"brandingLogo":"","brandingText":"","brandingLogoHeight":28,' +
  '"brandingTextSize":13,"brandingTextColor":"",' +
  '"titlePage":{"enabled":false,"title":"","description":"","buttonText":"Start Demo","blur":4,"textAlign":"center","appearDelay":0,"appearFrom":"top"},' +
  '"completionStep":{"enabled":false,"title":"Complete","description":"","buttonText":"Restart","blur":4,"textAlign":"center","appearDelay":0,"appearFrom":"top"},' +
  '"demoFontFamily":"Inter",' +
  '"checklist":{"enabled":false,"launcherText":"Get started","position":"bottom-left","launcherPos":null,"title":"Getting Started","description":"","items":[]},' +
  '"showStepCounter":true,"showBackNextButtons":true,"showProgressBar":true,"scrollSpeed":"medium",' +
  '"navBackTextColor":"#1f2937","navBackBgColor":"#ffffff","navBackBorderColor":"#d8dce2","navBackFilled":true,' +
  '"navNextTextColor":"#ffffff","navNextBgColor":"#2563eb","navNextBorderColor":"#2563eb","navNextFilled":true,' +
  '"progressBarColor":"#2563eb","navFontSize":15,"counterFontSize":15,"demoIndexable":false,' +
  '"publishedDemoId":null,"localProjectId":null,"projectName":"","lastPublishedSignature":null}';

test('the project text: members in order, no assets member when nothing is shared, identity as null', async () => {
  const P = load();
  P.run(`steps = [{ html: '<p>a</p>', rect: { x: 1, y: 2 }, thumbnail: 'data:image/png;base64,AA==' },
                  { html: '<p>b</p>', css: 'p{}', rect: { x: 3, y: 4 } }];`);
  const text = await P.serializeProjectWithProgress();
  assert.equal(text, '{"steps":[{"html":"<p>a</p>","rect":{"x":1,"y":2},"thumbnail":"data:image/png;base64,AA=="},' +
    '{"html":"<p>b</p>","css":"p{}","rect":{"x":3,"y":4}}],' + DEFAULTS_TAIL);
  const stages = JSON.parse(JSON.stringify(P.run('__stages')));
  assert.deepEqual(stages.slice(0, 2).map((s) => [s[0], s[1]]), [['Preparing step 1 of 2', 50], ['Preparing step 2 of 2', 100]]);
  assert.match(stages.at(-1)[1], /^\[Quillory\] Project serialised: 2 steps, 0 shared assets, 0\.0 MB\.$/);
});

test('the project text: assets follow steps; a published project keeps its identity; no steps', async () => {
  const P = load();
  P.run(`steps = [{ html: 'x'.repeat(5000) }, { html: 'x'.repeat(5000) }];
    publishedDemoId = 'd1'; localProjectId = 'l1'; projectName = 'My "demo"'; lastPublishedSignature = 'sig';`);
  const text = await P.serializeProjectWithProgress();
  const head = '{"steps":[{"html":"@@A0@@"},{"html":"@@A0@@"}],"assets":{"@@A0@@":"' + 'x'.repeat(5000) + '"},';
  assert.equal(text.slice(0, head.length), head);
  const tail = DEFAULTS_TAIL.replace('"publishedDemoId":null,"localProjectId":null,"projectName":"","lastPublishedSignature":null',
    '"publishedDemoId":"d1","localProjectId":"l1","projectName":"My \\"demo\\"","lastPublishedSignature":"sig"');
  assert.equal(text.slice(head.length), tail);
  assert.equal(P.run('steps[0].html').length, 5000, 'the editor\'s steps keep their text');

  P.run('steps = "not an array"');
  assert.equal(await P.serializeProjectWithProgress(), '{"steps":[],' + tail);
});

test('open rules: raw capture test, click-time order, the .qly extension', () => {
  const P = load();
  const sorted = P.sortByClickTime([{ id: 'c', timestamp: 300 }, { id: 'a', timestamp: 100 }, { id: 'n' },
    { id: 'b', timestamp: 200 }, { id: 'z', timestamp: 0 }]);
  assert.deepEqual(sorted.map((s) => s.id), ['n', 'z', 'a', 'b', 'c'], 'missing counts as 0; ties keep their order');
  const cases = [
    [{ steps: [] }, true],
    [{ steps: [], titlePage: null }, false],
    [{ steps: [], checklist: {} }, false],
    [{ steps: {} }, false],
  ];
  for (const [data, want] of cases) assert.equal(P.isRawCapture(data), want, JSON.stringify(data));
  for (const [typed, want] of [['/h/demo', '/h/demo.qly'], ['/h/demo.QLY', '/h/demo.QLY'], ['/h/d.v2', '/h/d.v2.qly']]) {
    assert.equal(P.withQlyExtension(typed), want);
  }
});

// Opening runs for real here; only what draws is left out.
function loadEditor() {
  const P = loadSections(['applyLoadedProjectData', 'serializeProjectWithProgress', 'buildProjectData', 'buildPlayerParams']);
  P.run(`globalThis.__errors = []; showLoadError = (m) => __errors.push(m);
    showFirstStepWorkspace = renderSidebar = renderStage = () => {};
    setSavingStage = () => {}; yieldToPaint = () => Promise.resolve(); console = { log() {}, warn() {}, error() {} };
    document.documentElement = { style: { setProperty() {} } };`);
  const open = (data) => {
    const ok = P.run('applyLoadedProjectData')(JSON.stringify(Object.assign({ steps: [STEP] }, data)));
    assert.equal(P.run('__errors.join("\\n")'), '');
    assert.equal(ok, true);
  };
  const record = () => {
    const d = JSON.parse(JSON.stringify(P.buildProjectData()));
    delete d.steps;
    return d;
  };
  return { P, open, record };
}

const STEP = { html: '<p>a</p>', rect: { x: 1, y: 2, width: 3, height: 4 } };
const TITLE = { enabled: true, title: 'Hi', description: 'd', buttonText: 'Go', blur: 2, textAlign: 'left', appearDelay: 1,
  appearFrom: 'fade' };
const LIST = { enabled: true, launcherText: 'L', position: 'top-right', launcherPos: { x: 0.5, y: 0.5 }, title: 'T',
  description: '', items: [{ id: 'ci_1', text: 'a', stepIndex: 0 }] };

// Every member of the project record: a value other than the default, and one of the wrong type.
// The last column: what a file with the wrong type opens with, when not the value open before.
const MEMBERS = [
  ['brandingEnabled', true, 'yes'],
  ['brandingLogo', 'data:image/png;base64,iVBORw0K', 5],
  ['brandingText', 'Acme', false],
  ['brandingLogoHeight', 40, '40'],
  ['brandingTextSize', 17.5, null],
  ['brandingTextColor', '#112233', 7],
  ['titlePage', TITLE, 'title'],
  ['completionStep', Object.assign({}, TITLE, { title: 'Done' }), [TITLE]],
  ['demoFontFamily', 'Arial', 3],
  ['checklist', LIST, 'list'],
  ['showStepCounter', false, 0],
  ['showBackNextButtons', false, 'false'],
  ['showProgressBar', false, null],
  ['scrollSpeed', 'slow', 'turbo', 'medium'],
  ['navBackTextColor', '#010203', 1],
  ['navBackBgColor', '#040506', true],
  ['navBackBorderColor', '#070809', {}],
  ['navBackFilled', false, 'no'],
  ['navNextTextColor', '#0a0b0c', 2],
  ['navNextBgColor', '#0d0e0f', []],
  ['navNextBorderColor', '#101112', null],
  ['navNextFilled', false, 1],
  ['progressBarColor', '#131415', false],
  ['navFontSize', 20, '20'],
  ['counterFontSize', 9.5, true],
  ['demoIndexable', true, 'true', false],
  ['publishedDemoId', 'd-1', 12, null],
  ['localProjectId', 'l-1', {}, null],
  ['projectName', 'My demo', 5, ''],
  ['lastPublishedSignature', 'sig', [], null],
];
const GOOD = Object.fromEntries(MEMBERS.map(([k, v]) => [k, v]));
const WRONG = Object.fromEntries(MEMBERS.map(([k, , w]) => [k, w]));

test('every member of the project record survives a save and an open; the player parameters follow', async () => {
  const a = loadEditor();
  assert.deepEqual(Object.keys(a.record()), MEMBERS.map(([k]) => k), 'every member has a case here, in file order');
  a.open(GOOD);
  assert.deepEqual(a.record(), GOOD);

  const b = loadEditor();
  b.open(JSON.parse(await a.P.serializeProjectWithProgress()));
  assert.deepEqual(b.record(), GOOD);

  // What the player gets is the state, the browser frame included; indexing is a published demo's.
  b.P.run('showChrome = true');
  const p = b.P.buildPlayerParams('QUJD');
  assert.deepEqual([p.showChrome, p.fontFamily, p.indexable, JSON.parse(p.titlePageJson), JSON.parse(p.checklistJson)],
    [true, 'Arial', true, TITLE, LIST]);
  assert.equal(b.P.buildPlayerParams('QUJD', true).indexable, false);
});

test('an open ignores members of the wrong type; indexing, glide speed and identity start afresh', () => {
  const t = loadEditor();
  t.open(GOOD);
  t.open(WRONG);
  const want = Object.fromEntries(MEMBERS.map(([k, v, , fresh]) => [k, fresh === undefined ? v : fresh]));
  assert.deepEqual(t.record(), want);
});

test('an open reads some values its own way', () => {
  const cases = [
    [{ navFontSize: 40, counterFontSize: 3 }, { navFontSize: 32, counterFontSize: 8 }],
    [{ brandingLogo: 'https://example.test/logo.png' }, { brandingLogo: '' }],
    [{ brandingLogo: 'data:text/html;base64,PGI+' }, { brandingLogo: '' }],
    [{ scrollSpeed: 'fast' }, { scrollSpeed: 'fast' }],
    // The earlier default Back look, never touched, becomes today's; any other stays.
    [{ navBackTextColor: '#2563eb', navBackBgColor: '#eff4ff', navBackBorderColor: '#2563eb', navBackFilled: false },
      { navBackTextColor: '#1f2937', navBackBgColor: '#ffffff', navBackBorderColor: '#d8dce2', navBackFilled: true }],
    [{ navBackTextColor: '#2563eb', navBackBgColor: '#eff4ff', navBackBorderColor: '#2563eb', navBackFilled: true },
      { navBackTextColor: '#2563eb', navBackBgColor: '#eff4ff', navBackBorderColor: '#2563eb', navBackFilled: true }],
  ];
  for (const [file, want] of cases) {
    const t = loadEditor();
    t.open(file);
    const got = t.record();
    assert.deepEqual(Object.fromEntries(Object.keys(want).map((k) => [k, got[k]])), want, JSON.stringify(file));
  }
});
