// Loads the shared sections, the player's sections and the exported build's own sections into one
// node vm context (without the runtime's scope wrapper and the starters), for the pure functions.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

function sections(dir, skip) {
  const abs = path.join(SOURCE_DIR, dir);
  return fs.readdirSync(abs).filter((f) => f.endsWith('.js') && !skip.test(f)).sort()
    .map((f) => fs.readFileSync(path.join(abs, f), 'utf8'));
}

export function loadFeatures({ search = '' } = {}) {
  const ctx = vm.createContext({ location: { protocol: 'http:', search }, window: { location: { search } }, URL, URLSearchParams, console });
  const code = ['var QLY_EXPORTED_BUILD = true;', 'var VIEWER_FULL_BLEED = true;',
    ...sections('frontend/shared', /^$/), ...sections('frontend/player', /^(000|099)-/), ...sections('assets/runtime', /^zz-/)];
  vm.runInContext(code.join('\n') + '\n;globalThis.__pick = (n) => eval(n);', ctx);
  return new Proxy({}, { get: (_, name) => ctx.__pick(name) });
}

export const plain = (v) => JSON.parse(JSON.stringify(v));
export const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps;
