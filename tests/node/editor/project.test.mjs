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
