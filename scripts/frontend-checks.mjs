// Checks of a joined page build, over its section texts: top-level names defined twice (the scope
// would decide silently which one runs), names called by name that nothing in the build defines,
// catches that drop their error, and the build's hook table. Sections keep the project's layout:
// top-level declarations start in the first column, everything nested is indented.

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

// Names reached by name: callIfDefined('x'), qlyHookFn('x') and typeof probes of a function.
const CALL_BY_NAME_RE = new RegExp(`\\b(?:callIfDefined|qlyHookFn)\\(\\s*'(${ID})'`, 'g');
const TYPEOF_RE = new RegExp(`\\btypeof\\s+(${ID})\\s*[!=]==?\\s*'(?:function|undefined)'`, 'g');

// What the pages' platform gives: probing for it is not a call into the build.
const PLATFORM = new Set(['window', 'document', 'globalThis', 'navigator', 'CSS', 'structuredClone', 'queueMicrotask',
  'requestIdleCallback', 'cancelIdleCallback', 'ResizeObserver', 'IntersectionObserver', 'CompressionStream',
  'DecompressionStream', 'indexedDB', 'performance', 'Blob', 'URL', 'TextEncoder', 'TextDecoder', 'crypto',
  'visualViewport', 'matchMedia', 'module', 'require', 'process']);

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

// Every name called by name in the build, with the file of its first use: [{name, file}].
export function calledByName(sections) {
  const seen = new Map();
  for (const { file, text } of sections) {
    const local = locallyBound(text);
    for (const m of text.matchAll(CALL_BY_NAME_RE)) if (!seen.has(m[1])) seen.set(m[1], file);
    for (const m of text.matchAll(TYPEOF_RE)) {
      if (!local.has(m[1]) && !PLATFORM.has(m[1]) && !seen.has(m[1])) seen.set(m[1], file);
    }
  }
  return [...seen].map(([name, file]) => ({ name, file }));
}

// Names called by name that neither the build nor what it is given (settings, externals) defines.
export function undefinedCalls(sections, given = []) {
  const defined = new Set([...topLevelDeclarations(sections).map((d) => d.name), ...given]);
  return calledByName(sections).filter((c) => !defined.has(c.name));
}

// The build's hook table: every function declared at top level that the build calls by name,
// read at call time (a page test may replace one). Hoisted, so wiring that runs at load before
// the end of the script can use it. `global` lets the page build fall back to the window for a
// name it does not define (a stand-in installed by a test, a section not landed yet).
export function hookTableSource(sections, { global = false } = {}) {
  const functions = new Set(topLevelDeclarations(sections).filter((d) => FN_RE.test(
    sections.find((s) => s.file === d.file).text.split('\n')[d.line - 1])).map((d) => d.name));
  const names = calledByName(sections).map((c) => c.name).filter((n) => functions.has(n)).sort();
  const entries = names.map((n) => `  ${n}: () => ${n},`).join('\n');
  return '// Generated by the page build: the functions this build calls by name.\n' +
    'function qlyHookTable() {\n' +
    '  if (!qlyHookTable.cached) qlyHookTable.cached = { global: ' + (global ? 'true' : 'false') + ', hooks: {\n' +
    entries + (entries ? '\n' : '') + '  } };\n' +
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
