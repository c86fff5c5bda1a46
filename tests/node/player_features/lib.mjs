// Loads the shared sections, the player's sections and the exported build's own sections into one
// node vm context (without the runtime's scope wrapper and the starters), for the pure functions.
import path from 'node:path';
import vm from 'node:vm';
import { pathToFileURL } from 'node:url';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const { joinedSections } = await import(pathToFileURL(path.join(SOURCE_DIR, 'frontend/manifest.mjs')));
const CODE = await joinedSections('exported', { starters: false });

// globals: more names for the context (a stand-in document, for example).
export function loadFeatures({ search = '', globals = {} } = {}) {
  const ctx = vm.createContext({ location: { protocol: 'http:', search }, window: { location: { search } }, URL, URLSearchParams, console,
    ...globals });
  const code = ['var VIEWER_FULL_BLEED = true;', CODE];
  vm.runInContext(code.join('\n') + '\n;globalThis.__pick = (n) => eval(n);', ctx);
  return new Proxy({}, { get: (_, name) => ctx.__pick(name) });
}

export const plain = (v) => JSON.parse(JSON.stringify(v));
export const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps;
