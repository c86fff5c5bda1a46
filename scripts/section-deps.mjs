// What each section of a page build uses from the others, and whether it says so. A section names
// the sections it uses in its head comment, on one or more lines
//   // Uses: shared/06-report shared/10-text editor/10-state
// (paths under frontend/ without ".js"). The names a section uses are found by scope analysis, so
// a parameter or a local that shadows a page-wide name is not a use. A section may use only
// sections joined before it: the order of a build's files is then the order of its parts, and no
// two sections depend on each other.
import { parse } from 'acorn';
import { analyze } from 'eslint-scope';

const USES_RE = /^\/\/ Uses:(.*)$/gm;

// "frontend/editor/10-state.js" -> "editor/10-state".
export const sectionName = (file) => file.replace(/^frontend\//, '').replace(/\.js$/, '');

// The sections a section's header names, in the order written.
export function declaredUses(text) {
  return [...text.matchAll(USES_RE)].flatMap((m) => m[1].split(/[\s,]+/).filter(Boolean));
}

// Top-level names a section binds, and the free names it reads or writes.
function scopeOf({ file, text }) {
  let ast;
  try {
    ast = parse(text, { ecmaVersion: 'latest', sourceType: 'script', allowAwaitOutsideFunction: true,
      allowReturnOutsideFunction: true, locations: true, ranges: true });
  } catch (e) {
    throw new Error(`${file}: ${e.message}`);
  }
  const global = analyze(ast, { ecmaVersion: 2022, sourceType: 'script' }).scopes[0];
  const declared = global.variables.filter((v) => v.defs.length).map((v) => v.name);
  const free = new Map();
  for (const ref of global.through) {
    const name = ref.identifier.name;
    if (!free.has(name)) free.set(name, ref.identifier.loc.start.line);
  }
  return { declared, free };
}

// The uses between the sections of one build ([{file, text}] in join order):
// [{from, to, names: [{name, line}]}], `from` and `to` section names.
export function sectionUses(sections) {
  const scopes = sections.map(scopeOf);
  const owner = new Map();
  scopes.forEach((s, i) => s.declared.forEach((n) => { if (!owner.has(n)) owner.set(n, i); }));
  const out = [];
  scopes.forEach((s, i) => {
    const by = new Map();
    for (const [name, line] of s.free) {
      const j = owner.get(name);
      if (j === undefined || j === i) continue;
      if (!by.has(j)) by.set(j, []);
      by.get(j).push({ name, line });
    }
    for (const [j, names] of [...by].sort((a, b) => a[0] - b[0])) {
      out.push({ from: sectionName(sections[i].file), to: sectionName(sections[j].file), later: j > i, names });
    }
  });
  return out;
}

// Strongly connected groups of more than one section, each as a list of section names.
export function cycles(uses) {
  const next = new Map();
  for (const u of uses) {
    if (!next.has(u.from)) next.set(u.from, []);
    next.get(u.from).push(u.to);
  }
  const index = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const out = [];
  let counter = 0;
  const visit = (v) => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    on.add(v);
    for (const w of next.get(v) || []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) === index.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) out.push(group.sort());
    }
  };
  for (const v of next.keys()) if (!index.has(v)) visit(v);
  return out;
}

// Lines of what is wrong with the builds' section headers. builds: {name: [{file, text}]}, each
// in join order. A file joined into several builds names what it uses in any of them: the common
// player sections use the state section of whichever build joins them.
export function sectionDependencyProblems(builds) {
  const out = new Set();
  const files = new Map(); // section name -> {said, used: Map(to -> names), joinable: Set}
  for (const [build, sections] of Object.entries(builds)) {
    const uses = sectionUses(sections);
    const names = sections.map((s) => sectionName(s.file));
    sections.forEach((s, i) => {
      if (!files.has(names[i])) files.set(names[i], { said: declaredUses(s.text), used: new Map(), joinable: new Set() });
      names.slice(0, i).forEach((n) => files.get(names[i]).joinable.add(n));
    });
    for (const u of uses) {
      const at = u.names.slice(0, 3).map((n) => `${n.name} (line ${n.line})`).join(', ') +
        (u.names.length > 3 ? ` and ${u.names.length - 3} more` : '');
      if (u.later) out.add(`${u.from} uses ${u.to}, which is joined after it: ${at}`);
      files.get(u.from).used.set(u.to, at);
    }
    for (const group of cycles(uses)) out.add(`${build}: sections that use each other: ${group.join(', ')}`);
  }
  for (const [name, { said, used, joinable }] of files) {
    for (const [to, at] of used) {
      if (!said.includes(to)) out.add(`${name} uses ${to} without naming it in its "// Uses:" line: ${at}`);
    }
    for (const to of said) {
      if (!joinable.has(to)) out.add(`${name} names ${to}, which no build joins before it`);
      else if (!used.has(to)) out.add(`${name} names ${to} in its "// Uses:" line but uses nothing of it`);
    }
  }
  return [...out];
}
