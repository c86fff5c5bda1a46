// Asset tokens inside snapshot text, and the step number kept in the page address.

const QLY_ASSET_TOKEN_RE = /@@A\d+@@/g;

// Expands tokens lazily, text by text. Repeated passes because an expanded sheet or page can
// itself hold image and font tokens; the cap ends a table that refers to itself.
function rehydrateAssets(text, assets) {
  if (!text) return text;
  const table = arguments.length > 1 ? assets : (typeof ASSETS === 'undefined' ? undefined : ASSETS);
  const has = Object.prototype.hasOwnProperty;
  for (let pass = 0; pass < 5; pass++) {
    if (text.indexOf('@@A') < 0) break;
    let changed = false;
    text = text.replace(QLY_ASSET_TOKEN_RE, (tok) => {
      if (table && typeof table === 'object' && has.call(table, tok) && typeof table[tok] === 'string') {
        if (table[tok] !== tok) changed = true;
        return table[tok];
      }
      return tok;
    });
    if (!changed) break;
  }
  return text;
}

function qlyIsTopLevel(win) {
  try { return win.top === win.self; } catch (e) { return false; }
}

function qlyStepFromUrl(total, win) {
  try {
    const w = win || window;
    if (!qlyIsTopLevel(w)) return null;
    const m = /[?&]s=(\d+)/.exec(w.location.search || '');
    if (!m) return null;
    const n = parseInt(m[1], 10);
    if (!(n >= 1)) return null;
    return Math.min(n, total) - 1;
  } catch (e) {
    return null;
  }
}

function qlyWriteStepToUrl(index, win) {
  try {
    const w = win || window;
    if (!qlyIsTopLevel(w)) return;
    const proto = w.location.protocol;
    if (proto !== 'http:' && proto !== 'https:') return;
    const url = new URL(w.location.href);
    const want = String(index + 1);
    if (url.searchParams.get('s') === want) return;
    url.searchParams.set('s', want);
    w.history.replaceState(w.history.state, '', url.toString());
  } catch (e) { /* the address is a courtesy */ }
}
