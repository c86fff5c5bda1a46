// The page build's checks over section texts: names defined twice, names reached by name that no
// build defines or every build defines, the hooks table through which a build offers what
// not every build has, and what each section uses of the others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const checks = await import(pathToFileURL(path.join(SOURCE_DIR, 'scripts/frontend-checks.mjs')));
const deps = await import(pathToFileURL(path.join(SOURCE_DIR, 'scripts/section-deps.mjs')));
const manifest = await import(pathToFileURL(path.join(SOURCE_DIR, 'frontend/manifest.mjs')));

const S = (file, text) => ({ file, text });

test('names defined twice at top level are found, nested ones are not', () => {
  const cases = [
    ['two functions', [S('a.js', 'function f() {}\n'), S('b.js', '\nasync function f(x) {}\n')], ['f: a.js:1, b.js:2']],
    ['a let list and a const', [S('a.js', 'let A, B = 2, C;\n'), S('b.js', 'const C = f(1, 2);\n')], ['C: a.js:1, b.js:1']],
    ['a class and a function', [S('a.js', 'class K {}\nfunction K() {}\n')], ['K: a.js:1, a.js:2']],
    ['nested names are local', [S('a.js', 'function f() {\n  function g() {}\n  const h = 1;\n}\n'), S('b.js', 'function g() {}\nconst h = 2;\n')], []],
    ['arguments of an initialiser are not names', [S('a.js', 'const x = g(a, b);\nfunction a() {}\n')], []],
  ];
  for (const [what, sections, want] of cases) assert.deepEqual(checks.duplicateDeclarations(sections), want, what);
});

// Three builds that share a file, as the players share frontend/player: `both.js` is joined into
// each, `own.js` only into `a`, which defines `extra`; `b` is handed SETTING.
function threeBuilds(shared, { aHooks = [], aOwn = 'function extra() {}\n', bOwn = '' } = {}) {
  const common = S('common.js', 'function everywhere() {}\n');
  return {
    a: { sections: [common, S('both.js', shared), S('own.js', aOwn)], given: [], hooks: aHooks },
    b: { sections: [common, S('both.js', shared), S('b.js', bOwn)], given: ['SETTING'], hooks: [] },
    c: { sections: [common, S('both.js', shared)], given: ['SETTING'], hooks: [] },
  };
}

test('names reached by name: defined nowhere, defined by every build, or offered as hooks', () => {
  const cases = [
    ['a probe of a name nothing defines', "if (typeof missing === 'function') missing();\n",
      { undefined: ['missing (both.js:1)'] }],
    ['a hook no build offers', "callIfDefined('absent', 1);\nconst f = qlyHookFn('gone');\n",
      { undefined: ['absent (both.js:1)', 'gone (both.js:2)'] }],
    ['a probe of a name every build defines', "if (typeof everywhere === 'function') everywhere();\n",
      { needless: ['everywhere (both.js:1)'] }],
    ['a hook of a name every build defines', "callIfDefined('everywhere');\n", { needless: ['everywhere (both.js:1)'] }],
    ['a probe of a name only one build defines', "if (typeof extra === 'function') extra();\n",
      { needless: ['extra (both.js:1)'] }],
    ['the hook one build offers', "callIfDefined('extra');\nconst f = qlyHookFn('extra');\n", {}, { aHooks: ['extra'] }],
    ['locals, the platform and what a build is handed', "function run(fn) { return typeof fn === 'function' ? fn() : null; }\n" +
      "const g = (cb) => typeof cb === 'function';\nif (typeof CSS !== 'undefined') {}\nif (typeof SETTING === 'undefined') {}\n" +
      "// if (typeof inAComment === 'function')\n", {}],
  ];
  for (const [what, shared, want, opts] of cases) {
    const got = checks.callByNameProblems(threeBuilds(shared, opts));
    const names = (list) => list.map((l) => l.replace(/\):.*$/, ')'));
    assert.deepEqual({ undefined: names(got.undefined), needless: names(got.needless), hooks: got.hooks },
      { undefined: [], needless: [], hooks: [], ...want }, what);
  }
  // A probe in a file of one build only asks about that build.
  const own = checks.callByNameProblems(threeBuilds('', { aOwn: "function extra() {}\nif (typeof extra === 'function') extra();\n" }));
  assert.deepEqual(own.needless.map((l) => l.replace(/:.*$/, '')), ['extra (own.js'], 'own file');
});

test('a build\'s hooks are its own functions, each used, none left out', () => {
  const cases = [
    ['a hook the build lacks', "callIfDefined('extra');\n", { aHooks: ['extra', 'phantom'] }, ['a: hook phantom is not a function of the build']],
    ['a hook nothing calls', '', { aHooks: ['extra'] }, ['a: hook extra is never called']],
    ['a function a build has but does not offer', "callIfDefined('extra');\n", { aHooks: ['extra'], bOwn: 'function extra() {}\n' },
      ['b: extra (called in both.js) is missing from the build\'s hooks']],
  ];
  for (const [what, shared, opts, want] of cases) assert.deepEqual(checks.callByNameProblems(threeBuilds(shared, opts)).hooks, want, what);
});

test('the hooks table holds the build\'s hooks only, also inside a closure', () => {
  const sections = [S('hooks.js', manifest.readSection('frontend/shared/05-hooks.js')),
    S('a.js', "function shown() { return 'from the build'; }\nfunction notOffered() { return 'no'; }\nconst notAFunction = 1;\n")];
  const table = checks.hookTableSource(sections, ['shown', 'notAFunction', 'elsewhere']);
  const ctx = vm.createContext({ notOffered: () => 'window' });
  // A closure build: nothing of it is a property of the global object.
  const got = vm.runInContext('(function () {\n' + sections.map((s) => s.text).join('\n') + table +
    "\nreturn [callIfDefined('shown'), qlyHookFn('notAFunction'), qlyHookFn('notOffered'), qlyHookFn('elsewhere')];\n})()", ctx);
  assert.deepEqual(Array.from(got, (v) => (typeof v === 'function' ? 'a function' : v)), ['from the build', null, null, null]);
});

test('every build of the manifest is free of names defined twice and of needless or vain calls by name', () => {
  const builds = {};
  for (const [name, build] of Object.entries(manifest.BUILDS)) {
    const sections = manifest.buildFiles(name).map((file) => ({ file, text: manifest.readSection(file) }));
    assert.deepEqual(checks.duplicateDeclarations(sections), [], name);
    builds[name] = { sections, given: build.externals || [], hooks: build.hooks };
  }
  assert.deepEqual(checks.callByNameProblems(builds), { undefined: [], needless: [], hooks: [] });
  assert.deepEqual(deps.sectionDependencyProblems(Object.fromEntries(Object.entries(builds).map(([name, b]) => [name, b.sections]))), []);
});

test('a section uses only sections joined before it, and names them in its header', () => {
  const F = (name, text) => S(`frontend/editor/${name}.js`, text);
  const state = F('10-state', 'let current = 0;\nfunction select(i) { current = i; }\n');
  const cases = [
    ['a header that names what is used', [state, F('20-panel', '// Uses: editor/10-state\nfunction show() { select(current); }\n')], []],
    ['a use the header leaves out', [state, F('20-panel', 'function show() { return current; }\n')],
      ['editor/20-panel uses editor/10-state without naming it in its "// Uses:" line: current (line 1)']],
    ['a header naming a section it does not use', [state, F('20-panel', '// Uses: editor/10-state\nfunction show() {}\n')],
      ['editor/20-panel names editor/10-state in its "// Uses:" line but uses nothing of it']],
    ['a header naming no section of the build', [state, F('20-panel', '// Uses: editor/10-state editor/09-gone\nselect(1);\n')],
      ['editor/20-panel names editor/09-gone, which no build joins before it']],
    ['locals, parameters, members and keys are not uses',
      [state, F('20-panel', 'function show(current) { const select = 1; return { current, select }.select + o.current; }\n')], []],
    ['two sections that use each other', [
      F('10-state', '// Uses: editor/20-panel\nlet current = 0;\nfunction select(i) { current = i; show(); }\n'),
      F('20-panel', '// Uses: editor/10-state\nfunction show() { return current; }\n')], [
      'editor/10-state uses editor/20-panel, which is joined after it: show (line 3)',
      't: sections that use each other: editor/10-state, editor/20-panel',
      'editor/10-state names editor/20-panel, which no build joins before it']],
    ['a use from a function run long after load is still a use', [
      F('10-state', '// Uses: editor/20-panel\ndocument.onclick = () => later();\n'), F('20-panel', 'function later() {}\n')],
      ['editor/10-state uses editor/20-panel, which is joined after it: later (line 2)',
        'editor/10-state names editor/20-panel, which no build joins before it']],
  ];
  for (const [what, sections, want] of cases) assert.deepEqual(deps.sectionDependencyProblems({ t: sections }), want, what);

  // A file joined into two builds uses each build's own state section: it names both.
  const P = (name, text) => S(`frontend/player/${name}.js`, text);
  const twoBuilds = (header) => {
    const common = P('common/10-nav', header + 'function next() { return STEPS.length; }\n');
    return { a: [P('a/00-state', 'const STEPS = [];\n'), common], b: [P('b/00-state', 'let STEPS = [];\n'), common] };
  };
  assert.deepEqual(deps.sectionDependencyProblems(twoBuilds('// Uses: player/a/00-state player/b/00-state\n')), []);
  assert.deepEqual(deps.sectionDependencyProblems(twoBuilds('// Uses: player/a/00-state\n')),
    ['player/common/10-nav uses player/b/00-state without naming it in its "// Uses:" line: STEPS (line 2)']);
});

// The page build itself refuses the tree: a copy of the page sources with one section added.
test('the page build fails on a call by name that nothing answers and on a needless probe', async () => {
  const fs = await import('node:fs');
  const os = await import('node:os');
  const { spawnSync } = await import('node:child_process');
  const cases = [
    ['an undefined call', "function qlyAddedSection() { callIfDefined('qlyNowhereDefined'); }\n", /qlyNowhereDefined \(frontend\/editor\/99-added\.js:1\)/],
    ['a needless probe', "function qlyAddedSection() { if (typeof renderStage === 'function') renderStage(); }\n", /renderStage \(frontend\/editor\/99-added\.js:1\): every build/],
    ['a use of a section joined later', '// Uses: editor/zz-later\nfunction qlyAddedSection() { qlyLaterSection(); }\n', /editor\/99-added uses editor\/zz-later, which is joined after it: qlyLaterSection/, 'function qlyLaterSection() {}\n'],
  ];
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qly-checks-'));
  try {
    for (const dir of ['frontend', 'scripts']) fs.cpSync(path.join(SOURCE_DIR, dir), path.join(root, dir), { recursive: true });
    fs.symlinkSync(path.join(SOURCE_DIR, 'node_modules'), path.join(root, 'node_modules'));
    for (const [what, section, want, later] of cases) {
      fs.writeFileSync(path.join(root, 'frontend/editor/99-added.js'), section);
      if (later) fs.writeFileSync(path.join(root, 'frontend/editor/zz-later.js'), later);
      const got = spawnSync(process.execPath, [path.join(root, 'scripts/build-frontend.mjs'), path.join(root, 'out')], { encoding: 'utf8' });
      assert.equal(got.status, 1, what);
      assert.match(got.stderr, want, what);
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a catch that drops its error is found; one that uses or reports it is not', () => {
  const cases = [
    ['an empty catch block', 'try { f(); } catch (e) {\n  // nothing to do\n}\n', ['an empty catch']],
    ['a catch without a binding', 'try { f(); } catch {\n  return null;\n}\n', ['a catch that neither uses its error nor reports it']],
    ['a fallback that ignores its error', 'try { f(); } catch (e) { return false; }\n', ['a catch that neither uses its error nor reports it']],
    ['a brace in a string is not the end', "try { f(); } catch (e) { const s = '}'; }\n", ['a catch that neither uses its error nor reports it']],
    ['an empty promise handler', 'p.catch(() => {});\n', ['an empty catch']],
    ['a promise handler that ignores its error', 'p.catch(function (e) { done(); });\n', ['a catch that neither uses its error nor reports it']],
    ['reported', "try { f(); } catch { qlyReportError('f failed', null); }\n", []],
    ['reported from a promise', "p.catch((err) => qlyReportError('p failed', err));\n", []],
    ['the error is used', 'try { f(); } catch (err) { show(errorText(err)); }\n', []],
    ['a handler passed by name', 'p.catch(refused);\n', []],
    ['a name that merely contains the binding', 'try { f(); } catch (e) { reset(); }\n', ['a catch that neither uses its error nor reports it']],
  ];
  for (const [what, text, want] of cases) {
    assert.deepEqual(checks.swallowedErrors([S('a.js', text)]).map((w) => w.replace(/^a\.js:\d+: /, '')), want, what);
  }
});

test('every build of the manifest is free of names defined twice and of dropped errors', () => {
  const all = new Set();
  for (const name of Object.keys(manifest.BUILDS)) {
    const sections = manifest.buildFiles(name).map((file) => ({ file, text: manifest.readSection(file) }));
    assert.deepEqual(checks.duplicateDeclarations(sections), [], name);
    sections.forEach((s) => all.add(s.file));
  }
  const files = [...all].map((file) => ({ file, text: manifest.readSection(file) }));
  assert.deepEqual(checks.swallowedErrors(files), [], 'caught errors all surface');
});

// The exported runtime travels in every exported page: the build embeds it minified, and the names
// that the player shell's boot script defines for it reach it unrenamed.
test('the exported runtime is built minified and still reads the boot script\'s names', { skip: !process.env.QLY_FRONT_OUT && 'no built pages' }, async () => {
  const fs = await import('node:fs');
  const built = fs.readFileSync(path.join(process.env.QLY_FRONT_OUT, 'player/runtime.js'), 'utf8');
  const joined = await manifest.joinedSections('exported');
  assert.ok(built.length < joined.length * 0.6, `built ${built.length} bytes, sections ${joined.length}`);
  assert.doesNotThrow(() => new vm.Script(built), 'the built runtime parses');
  for (const name of manifest.BUILDS.exported.externals) {
    if (new RegExp('\\b' + name + '\\b').test(joined)) assert.match(built, new RegExp('\\b' + name + '\\b'), name);
  }
});
