// The step number kept in the page address.
// Uses: shared/06-report

function qlyIsTopLevel(win) {
  return win.top === win.self;
}

function qlyStepFromUrl(total, win) {
  const w = win || window;
  if (!qlyIsTopLevel(w)) return null;
  let search;
  try {
    search = w.location.search || '';
  } catch (e) {
    qlyReportError('Reading the step from the address failed', e);
    return null;
  }
  const m = /[?&]s=(\d+)/.exec(search);
  if (!m) return null;
  const n = parseInt(m[1], 10);
  if (!(n >= 1)) return null;
  return Math.min(n, total) - 1;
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
  } catch (e) { qlyReportError('Keeping the step in the address failed', e); }
}
