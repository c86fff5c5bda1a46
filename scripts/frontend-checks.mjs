// Checks of a joined page build, over its section texts: top-level names defined twice (the scope
// would decide silently which one runs), names reached by name that nothing defines or that every
// build defines, catches that drop their error, and the build's hooks table. Sections keep the
// project's layout: top-level declarations start in the first column, everything nested is indented.

const ID = '[A-Za-z_$][\\w$]*';
const FN_RE = new RegExp(`^(?:async\\s+)?function\\s*\\*?\\s*(${ID})`);
const VAR_RE = /^(?:const|let|var|class)\s+(.*)$/;

// Names a declaration line binds: `let a, b;` binds both, `const x = f(a, b)` only x.
function declaredOnLine(line) {
  const fn = FN_RE.exec(line);
  if (fn) return [fn[1]];
  const v = VAR_RE.exec(line);
  if (!v) return [];
  if (/^class\s/.test(line)) return [new RegExp(`^(${ID})`).exec(v[1])?.[1]].filter(Boolean);
  const names = [];
  let depth = 0;
  let part = '';
  const flush = () => {
    const m = new RegExp(`^\\s*(${ID})`).exec(part);
    if (m) names.push(m[1]);
    part = '';
  };
  for (const ch of v[1]) {
    if ('([{'.includes(ch)) depth++;
    else if (')]}'.includes(ch)) depth--;
    if (depth === 0 && ch === ',') {
      flush();
      continue;
    }
    if (depth === 0 && ch === ';') break;
    part += ch;
  }
  flush();
  return names;
}

// [{name, file, line}] for every top-level declaration of the sections ([{file, text}]).
export function topLevelDeclarations(sections) {
  const out = [];
  for (const { file, text } of sections) {
    text.split('\n').forEach((line, i) => {
      for (const name of declaredOnLine(line)) out.push({ name, file, line: i + 1 });
    });
  }
  return out;
}

// "name: a.js:3, b.js:9" for each name declared more than once.
export function duplicateDeclarations(sections) {
  const by = new Map();
  for (const d of topLevelDeclarations(sections)) {
    if (!by.has(d.name)) by.set(d.name, []);
    by.get(d.name).push(d.file + ':' + d.line);
  }
  return [...by].filter(([, at]) => at.length > 1).map(([name, at]) => name + ': ' + at.join(', '));
}

// Names reached by name: callIfDefined('x') and qlyHookFn('x') go through the build's hooks;
// a typeof probe asks whether the build defines a name at all.
const HOOK_CALL_RE = new RegExp(`\\b(?:callIfDefined|qlyHookFn)\\(\\s*'(${ID})'`, 'g');
const TYPEOF_RE = new RegExp(`\\btypeof\\s+(${ID})\\s*[!=]==?\\s*'(?:function|undefined)'`, 'g');

// What the pages' platform gives: probing for it is not a call into the build.
const PLATFORM = new Set(['window', 'document', 'globalThis', 'navigator', 'CSS', 'structuredClone', 'queueMicrotask',
  'requestIdleCallback', 'cancelIdleCallback', 'ResizeObserver', 'IntersectionObserver', 'CompressionStream',
  'DecompressionStream', 'indexedDB', 'performance', 'Blob', 'URL', 'TextEncoder', 'TextDecoder', 'crypto',
  'visualViewport', 'matchMedia', 'AbortController', 'module', 'require', 'process']);

// Names bound locally somewhere (parameters, nested declarations): a probe of one of those asks
// about a value, not about the build.
function locallyBound(text) {
  const names = new Set();
  const add = (list) => list.split(',').forEach((p) => {
    const m = new RegExp(`^\\s*(?:\\.\\.\\.)?(${ID})`).exec(p);
    if (m) names.add(m[1]);
  });
  for (const m of text.matchAll(new RegExp(`function\\s*\\*?\\s*(?:${ID})?\\s*\\(([^()]*)\\)`, 'g'))) add(m[1]);
  for (const m of text.matchAll(/\(([^()]*)\)\s*=>/g)) add(m[1]);
  for (const m of text.matchAll(new RegExp(`(?:^|[^\\w$.])(${ID})\\s*=>`, 'g'))) names.add(m[1]);
  for (const m of text.matchAll(new RegExp(`\\n[ \\t]+(?:const|let|var)\\s+(${ID})`, 'g'))) names.add(m[1]);
  for (const m of text.matchAll(new RegExp(`\\n[ \\t]+(?:async\\s+)?function\\s+(${ID})`, 'g'))) names.add(m[1]);
  for (const m of text.matchAll(new RegExp(`catch\\s*\\(\\s*(${ID})`, 'g'))) names.add(m[1]);
  return names;
}

// Every place a section reaches a name by name: [{name, file, line, how}], `how` "hook" for a
// call through the hooks, "probe" for a typeof probe (of names that are neither local nor the
// platform's).
export function nameProbes(sections) {
  const out = [];
  for (const { file, text } of sections) {
    const local = locallyBound(text);
    text.split('\n').forEach((line, i) => {
      if (/^\s*\/\//.test(line)) return;
      for (const m of line.matchAll(HOOK_CALL_RE)) out.push({ name: m[1], file, line: i + 1, how: 'hook' });
      for (const m of line.matchAll(TYPEOF_RE)) {
        if (!local.has(m[1]) && !PLATFORM.has(m[1])) out.push({ name: m[1], file, line: i + 1, how: 'probe' });
      }
    });
  }
  return out;
}

// The checks of call by name over all builds at once, since a file joined into several builds
// must suit each of them. builds: {name: {sections, given, hooks}}, `given` the names the build
// is handed (settings, the boot script's names), `hooks` the functions the build offers to code
// that not every build including it has. Answers lists of lines:
//   undefined: reached by name, yet no build that joins the file defines it (or offers it as a hook);
//   needless:  every build that joins the file defines it, so it is called directly;
//   hooks:     a build's hooks that it lacks, never uses, or that a build defines but leaves out.
export function callByNameProblems(builds) {
  const fns = {};
  const names = {};
  const buildsOf = new Map();
  for (const [b, { sections }] of Object.entries(builds)) {
    const decls = topLevelDeclarations(sections);
    const lineOf = (d) => sections.find((s) => s.file === d.file).text.split('\n')[d.line - 1];
    names[b] = new Set([...decls.map((d) => d.name), ...(builds[b].given || [])]);
    fns[b] = new Set(decls.filter((d) => FN_RE.test(lineOf(d))).map((d) => d.name));
    for (const s of sections) buildsOf.set(s.file, [...(buildsOf.get(s.file) || []), b]);
  }
  const hooksOf = (b) => new Set(builds[b].hooks || []);
  const seen = new Map();
  for (const [b, { sections }] of Object.entries(builds)) {
    for (const p of nameProbes(sections)) seen.set(p.file + ':' + p.line + ':' + p.how + ':' + p.name, p);
  }
  const out = { undefined: [], needless: [], hooks: [] };
  const reachedByHook = {};
  for (const p of seen.values()) {
    const bs = buildsOf.get(p.file);
    const at = `${p.name} (${p.file}:${p.line})`;
    if (p.how === 'hook') {
      if (bs.every((b) => fns[b].has(p.name))) {
        out.needless.push(at + ': every build that joins the file defines it');
        continue;
      }
      bs.forEach((b) => (reachedByHook[b] ||= new Map()).set(p.name, p.file));
      if (!bs.some((b) => hooksOf(b).has(p.name))) out.undefined.push(at + ': no build that joins the file offers this hook');
      continue;
    }
    if (bs.some((b) => (builds[b].given || []).includes(p.name))) continue;
    const have = bs.filter((b) => names[b].has(p.name));
    if (have.length === bs.length) out.needless.push(at + ': every build that joins the file defines it');
    else if (!have.length) out.undefined.push(at + ': no build that joins the file defines it');
    else out.needless.push(at + `: only ${have.join(', ')} define it, so it is one of the builds' hooks`);
  }
  for (const b of Object.keys(builds)) {
    const reached = reachedByHook[b] || new Map();
    for (const h of hooksOf(b)) {
      if (!fns[b].has(h)) out.hooks.push(`${b}: hook ${h} is not a function of the build`);
      else if (!reached.has(h)) out.hooks.push(`${b}: hook ${h} is never called`);
    }
    for (const [name, file] of reached) {
      if (fns[b].has(name) && !hooksOf(b).has(name)) out.hooks.push(`${b}: ${name} (called in ${file}) is missing from the build's hooks`);
    }
  }
  return out;
}

// The build's hooks table: each of its hooks that the sections define, read at call time (a test
// may replace one). Hoisted, so wiring that runs at load before the end of the script can use it.
export function hookTableSource(sections, hooks = []) {
  const functions = new Set(topLevelDeclarations(sections).filter((d) => FN_RE.test(
    sections.find((s) => s.file === d.file).text.split('\n')[d.line - 1])).map((d) => d.name));
  const names = [...hooks].filter((n) => functions.has(n)).sort();
  const entries = names.map((n) => `  ${n}: () => ${n},`).join('\n');
  return '// Generated by the page build: the hooks this build offers.\n' +
    'function qlyHookTable() {\n' +
    '  if (!qlyHookTable.cached) qlyHookTable.cached = {\n' +
    entries + (entries ? '\n' : '') + '  };\n' +
    '  return qlyHookTable.cached;\n' +
    '}\n';
}

// The text between the bracket at `open` and its partner, skipping strings and comments; null
// when it does not close.
function bracketed(text, open) {
  const pair = { '{': '}', '(': ')' }[text[open]];
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"' || ch === "'" || ch === '`') {
      for (i++; i < text.length && text[i] !== ch; i++) if (text[i] === '\\') i++;
    } else if (ch === '/' && text[i + 1] === '/') {
      i = text.indexOf('\n', i);
      if (i < 0) return null;
    } else if (ch === '/' && text[i + 1] === '*') {
      i = text.indexOf('*/', i + 2) + 1;
      if (i <= 0) return null;
    } else if (ch === text[open]) {
      depth++;
    } else if (ch === pair && --depth === 0) {
      return text.slice(open + 1, i);
    }
  }
  return null;
}

const withoutComments = (s) => s.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '').trim();

// Why a handler body swallows its error, or null: empty, or it neither reads its error nor
// hands it to the reporter.
function swallows(param, body) {
  const code = withoutComments(body);
  if (!code) return 'an empty catch';
  if (/\bqlyReportError\s*\(/.test(code)) return null;
  if (param && new RegExp(`(^|[^\\w$.])${param.replace(/\$/g, '\\$')}(?![\\w$])`).test(code)) return null;
  return 'a catch that neither uses its error nor reports it';
}

const CATCH_RE = new RegExp(`\\bcatch\\s*(?:\\(\\s*(${ID})\\s*\\)\\s*)?\\{`, 'g');
const ARROW_RE = new RegExp(`^\\s*(?:async\\s+)?(?:\\(\\s*(${ID})?\\s*\\)|(${ID}))\\s*=>\\s*`);
const FUNCTION_RE = new RegExp(`^\\s*(?:async\\s+)?function\\s*(?:${ID})?\\s*\\(\\s*(${ID})?\\s*\\)\\s*\\{`);

// "file:line: why" for each catch that swallows an error: a try's catch block, or a promise's
// .catch handler written in place (a handler passed by name is its own function's business).
export function swallowedErrors(sections) {
  const out = [];
  const lineOf = (text, at) => text.slice(0, at).split('\n').length;
  for (const { file, text } of sections) {
    for (const m of text.matchAll(CATCH_RE)) {
      if (text[m.index - 1] === '.') continue;
      const body = bracketed(text, m.index + m[0].length - 1);
      const why = body === null ? 'a catch that does not close' : swallows(m[1], body);
      if (why) out.push(`${file}:${lineOf(text, m.index)}: ${why}`);
    }
    for (const m of text.matchAll(/\.catch\s*\(/g)) {
      const arg = bracketed(text, m.index + m[0].length - 1);
      if (arg === null) {
        out.push(`${file}:${lineOf(text, m.index)}: a catch that does not close`);
        continue;
      }
      let param;
      let body;
      const fn = FUNCTION_RE.exec(arg);
      const arrow = ARROW_RE.exec(arg);
      if (fn) {
        param = fn[1];
        body = bracketed(arg, fn[0].length - 1) || '';
      } else if (arrow) {
        param = arrow[1] || arrow[2];
        const rest = arg.slice(arrow[0].length);
        body = rest.trimStart().startsWith('{') ? bracketed(rest, rest.indexOf('{')) || '' : rest;
      } else {
        continue;
      }
      const why = swallows(param, body);
      if (why) out.push(`${file}:${lineOf(text, m.index)}: ${why}`);
    }
  }
  return out;
}
