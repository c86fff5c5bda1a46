// The step number kept in the page address.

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
