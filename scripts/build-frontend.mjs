// Builds the served page assets and the player builder's template and runtime. Each script build
// is an entry of frontend/manifest.mjs (folders in order, scope); code that the editor and both
// player builds share lives once in frontend/shared/. The build fails on a top-level name defined
// twice in one build, on a name reached by name that no build joining the caller defines, on a
// probe of a name that every such build defines, on hooks a build lacks or leaves out, and on a
// section that uses a section joined after it or does not name what it uses in its "// Uses:" line.
//
// usage: node scripts/build-frontend.mjs OUT_DIR [NAME=VALUE ...]   (page settings)
import fs from 'node:fs';
import path from 'node:path';
import { BUILDS, FAIL_ON_UNDEFINED_CALLS, ROOT as root, buildFiles, readSection } from '../frontend/manifest.mjs';
import { duplicateDeclarations, callByNameProblems, hookTableSource, swallowedErrors } from './frontend-checks.mjs';
import { sectionDependencyProblems } from './section-deps.mjs';
import { transformSync } from 'esbuild';

const out = path.resolve(process.argv[2] || path.join(root, 'build', 'frontend-out'));
const settings = Object.fromEntries(process.argv.slice(3).map((a) => {
  const i = a.indexOf('=');
  return [a.slice(0, i), a.slice(i + 1)];
}));

const read = (p) => fs.readFileSync(path.join(root, p), 'utf8');
const exists = (p) => fs.existsSync(path.join(root, p));
const join = (...parts) => parts.flat().filter((s) => s.length).map((s) => (s.endsWith('\n') ? s : s + '\n')).join('');

// "/*@inter-faces 400 600@*/" becomes one inline @font-face rule per weight.
function inlineFonts(text) {
  return text.replace(/\/\*@inter-faces ([0-9 ]+)@\*\//g, (_, weights) => weights.trim().split(/\s+/).map((w) => {
    const file = path.join(root, 'node_modules/@fontsource/inter/files', `inter-latin-${w}-normal.woff2`);
    const b64 = fs.readFileSync(file).toString('base64');
    return `@font-face{font-family:'Inter';font-style:normal;font-display:swap;font-weight:${w};` +
      `src:url(data:font/woff2;base64,${b64}) format('woff2');}`;
  }).join('\n'));
}

// "/*@include frontend/player/common/player.css@*/" in a style sheet, or "<!--@include FILE@-->" in markup,
// becomes that file's text: the two player pages share one source for what they have in common, and
// each editor section keeps its styles in its own file beside its script. An included file may
// include others (the modal card's sheet is in the editor's page and in both players').
// "<!--@include FILE name=value ...@-->" fills the file's "{{name}}" marks: one template for markup
// written in two places with their own ids and texts. Included markup takes the marker's indentation.
function includeFiles(text, depth = 0) {
  if (depth > 8) throw new Error('@include nested too deeply');
  return text.replace(/\/\*@include ([\w./-]+)@\*\/|<!--@include ([\w./-]+)((?:[ \t]+\w+=[^\s@]+)*)@-->/g,
    (_, css, html, args, at, whole) => {
      let body = read(css || html).replace(/\n$/, '');
      if (html) {
        body = fillTemplate(html, body, args);
        const before = whole.slice(whole.lastIndexOf('\n', at - 1) + 1, at);
        if (/^[ \t]*$/.test(before)) body = body.replace(/\n/g, '\n' + before);
      }
      return includeFiles(body, depth + 1);
    });
}

// A template's marks and the include's values must match one for one, so that a renamed mark or a
// mistyped name fails the build instead of leaving "{{name}}" in the page.
function fillTemplate(file, body, args) {
  const values = Object.fromEntries(args.trim().split(/\s+/).filter(Boolean).map((a) => a.split(/=(.*)/s).slice(0, 2)));
  const used = new Set();
  const filled = body.replace(/\{\{(\w+)\}\}/g, (_, name) => {
    if (!(name in values)) throw new Error(`${file}: no value for {{${name}}}`);
    used.add(name);
    return values[name];
  });
  const unused = Object.keys(values).filter((k) => !used.has(k));
  if (unused.length) throw new Error(`${file}: no mark for ${unused.join(', ')}`);
  return filled;
}

const page = (p) => inlineFonts(includeFiles(exists(p) ? read(p) : ''));

// Page constants that are settings of the build.
const settingsSection = Object.entries(settings)
  .map(([k, v]) => `const ${k} = ${JSON.stringify(v).replace(/</g, '\\u003c')};`).join('\n');

const failures = [];

// One script build from its manifest entry: its sections joined in order, the hook table, and
// the closure opened and closed here for a closure build.
function script(name) {
  const build = BUILDS[name];
  const sections = sectionsOf[name];
  const dups = duplicateDeclarations(sections);
  if (dups.length) failures.push(`${build.out}: top-level names defined more than once:\n  ` + dups.join('\n  '));
  const body = join(build.settings ? settingsSection : '', sections.map((s) => s.text),
    hookTableSource(sections, build.hooks));
  if (build.scope !== 'closure') return body;
  return "(async function qlyPlayerRuntime() {\n'use strict';\n" + body + '})();\n';
}

// The exported runtime travels inside every exported page, so it goes minified. Its syntax is left
// as written (no lowering): the page runs where the unminified runtime ran. The names it reads
// from the boot script are free names, which a minifier never renames.
function minified(text) {
  return transformSync(text, { loader: 'js', minify: true, charset: 'utf8', legalComments: 'none' }).code;
}

// Reaching names by name, over every build at once (a shared file must suit each build that joins it).
const sectionsOf = Object.fromEntries(Object.keys(BUILDS).map((name) =>
  [name, buildFiles(name).map((file) => ({ file, text: readSection(file) }))]));
const byName = callByNameProblems(Object.fromEntries(Object.entries(BUILDS).map(([name, build]) => [name, {
  sections: sectionsOf[name],
  given: [...(build.settings ? Object.keys(settings) : []), ...(build.externals || [])],
  hooks: build.hooks,
}])));
if (byName.undefined.length) {
  const text = 'called by name but defined nowhere:\n  ' + byName.undefined.join('\n  ');
  if (FAIL_ON_UNDEFINED_CALLS) failures.push(text);
  else console.log(text);
}
if (byName.needless.length) failures.push('needless probes (call a name every build defines directly, reach the others through hooks):\n  ' + byName.needless.join('\n  '));
if (byName.hooks.length) failures.push('hooks:\n  ' + byName.hooks.join('\n  '));
// Each section uses only sections joined before it, and says which.
const deps = sectionDependencyProblems(sectionsOf);
if (deps.length) failures.push('sections and what they use:\n  ' + deps.join('\n  '));
// Every caught error surfaces: each section file once, whichever builds join it, and the exported
// page's boot script.
const swallowed = swallowedErrors([...new Set([...Object.keys(BUILDS).flatMap((name) => buildFiles(name)),
  'frontend/player/shell/player-boot.js'])].map((file) => ({ file, text: readSection(file) })));
if (swallowed.length) failures.push('errors caught and dropped (report them with qlyReportError):\n  ' + swallowed.join('\n  '));

const files = {
  'index.html': page('frontend/index.html'),
  'editor.js': script('editor'),
  'preview.html': page('frontend/player/preview/preview.html'),
  'preview-runtime.js': script('preview'),
  'runtime.js': exists('frontend/runtime.js') ? read('frontend/runtime.js') : '/* unused */\n',
  'player/player-shell.html': page('frontend/player/shell/player-shell.html'),
  'player/runtime.js': minified(script('exported')),
};

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}

for (const [name, text] of Object.entries(files)) {
  const p = path.join(out, name);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  // Leave unchanged outputs untouched so that nothing downstream rebuilds.
  if (!fs.existsSync(p) || fs.readFileSync(p, 'utf8') !== text) fs.writeFileSync(p, text);
}
