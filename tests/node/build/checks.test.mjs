// The page build's checks over section texts: names defined twice, names called by name that the
// build lacks, and the hook table through which call by name finds a build's functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const checks = await import(pathToFileURL(path.join(SOURCE_DIR, 'scripts/frontend-checks.mjs')));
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

test('names called by name that the build does not define are listed', () => {
  const sections = [
    S('a.js', "function have() {}\ncallIfDefined('have');\ncallIfDefined('missing', 1);\n" +
      "if (typeof probed === 'function') probed();\nif (typeof CSS !== 'undefined') {}\n" +
      "function run(fn) { return typeof fn === 'function' ? fn() : null; }\n" +
      "const g = (cb) => typeof cb === 'function';\nconst x = qlyHookFn('other');\n"),
    S('b.js', "if (typeof SETTING === 'undefined') {}\n"),
  ];
  assert.deepEqual(checks.undefinedCalls(sections, ['SETTING']).map((c) => c.name), ['missing', 'other', 'probed']);
  assert.deepEqual(checks.calledByName(sections).map((c) => c.name).sort(), ['SETTING', 'have', 'missing', 'other', 'probed']);
});

test('the hook table finds the build\'s functions by name, also inside a closure', () => {
  const sections = [S('hooks.js', manifest.readSection('frontend/shared/05-hooks.js')),
    S('a.js', "function shown() { return 'from the build'; }\nconst notAFunction = 1;\ncallIfDefined('shown');\ncallIfDefined('notAFunction');\n")];
  const code = sections.map((s) => s.text).join('\n');
  for (const global of [false, true]) {
    const table = checks.hookTableSource(sections, { global });
    const ctx = vm.createContext({ fromWindow: () => 'window' });
    const body = code.replace(/callIfDefined\([^)]*\);\n/g, '') + table;
    // A closure build: nothing of it is a property of the global object.
    const got = vm.runInContext('(function () {\n' + body +
      "\nreturn [qlyHookFn('shown') && qlyHookFn('shown')(), qlyHookFn('notAFunction'), qlyHookFn('fromWindow') && qlyHookFn('fromWindow')()];\n})()", ctx);
    assert.deepEqual(JSON.parse(JSON.stringify(got)), ['from the build', null, global ? 'window' : null], 'global ' + global);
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
