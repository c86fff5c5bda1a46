// Loads page section files into a node `vm` context so that their pure functions can be tested
// without a browser. The sections run as one classic script, as the build joins them; top-level
// lookups of the page's elements find nothing (a small stand-in document answers null).
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const SOURCE_DIR = process.env.QLY_SOURCE_DIR ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const { joinedSections } = await import(pathToFileURL(path.join(SOURCE_DIR, 'frontend/manifest.mjs')));
const EDITOR = await joinedSections('editor');

function stubElement() {
  return {
    style: {}, dataset: {}, textContent: '',
    classList: { _s: new Set(), add(c) { this._s.add(c); }, remove(c) { this._s.delete(c); }, contains(c) { return this._s.has(c); } },
    addEventListener() {}, appendChild() {}, setAttribute() {}, removeAttribute() {},
  };
}

// The editor build's sections, joined as its manifest says. names: the top-level names to hand back (const and let bindings are not properties of the
// context, so they are fetched by evaluating each name).
export function loadSections(names) {
  const document = {
    getElementById: () => null,
    querySelectorAll: () => [],
    querySelector: () => null,
    createElement: () => stubElement(),
    addEventListener() {},
    removeEventListener() {},
    body: stubElement(),
  };
  const context = vm.createContext({ document, window: {}, location: { protocol: 'http:' }, console,
    setTimeout, clearTimeout, setInterval, clearInterval });
  vm.runInContext(EDITOR + '\n;globalThis.__pick = (n) => eval(n);', context, { filename: 'sections.js' });
  const picked = Object.fromEntries(names.map((n) => [n, context.__pick(n)]));
  // Evaluates an expression inside the page's scope, for example to set a page-wide variable.
  picked.run = (expr) => context.__pick(expr);
  return picked;
}
