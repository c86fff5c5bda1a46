// The editor's snapshot documents carry the policy that keeps every outside load away, and the
// stage forwards wheel scrolling into them by hand (the stage frame takes no pointer events).
// Uses: shared/06-report shared/40-snapshot shared/45-snapshot-reset

function buildSrcdoc(step) {
  return qlySnapshotDocument(step, QLY_SNAPSHOT_CSP, undefined, (css, html) => snapshotResetFor(step, css, html));
}

// Loads the step's document into the frame.
function setIframeContent(iframeEl, step) {
  if (!iframeEl) return;
  qlyLoadFrameDocument(iframeEl, buildSrcdoc(step));
}

// A password typed on the captured page must not travel with the demo (a save, an export, a
// publish): the value of every password field is dropped from the snapshot's markup. Tags are read
// the way the HTML parser reads them: quoted values may hold ">" and attributes come in any order
// and quoting; the first "type" counts.
function stripPasswordValues(html) {
  if (typeof html !== 'string' || !/password/i.test(html)) return html;
  const space = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  const open = /<input(?=[\s/>])/gi;
  let out = '';
  let from = 0;
  let m;
  while ((m = open.exec(html))) {
    let i = m.index + m[0].length;
    const n = html.length;
    const attrs = [];
    while (i < n) {
      while (i < n && (space(html[i]) || html[i] === '/')) i++;
      if (i >= n || html[i] === '>') break;
      const start = i;
      i++; // a name may begin with "="
      while (i < n && !space(html[i]) && html[i] !== '/' && html[i] !== '>' && html[i] !== '=') i++;
      const name = html.slice(start, i).toLowerCase();
      let j = i;
      while (j < n && space(html[j])) j++;
      let value = null;
      if (html[j] === '=') {
        j++;
        while (j < n && space(html[j])) j++;
        const q = html[j];
        if (q === '"' || q === "'") {
          const close = html.indexOf(q, j + 1);
          const end = close < 0 ? n : close;
          value = html.slice(j + 1, end);
          i = Math.min(n, end + 1);
        } else {
          const vs = j;
          while (j < n && !space(html[j]) && html[j] !== '>') j++;
          value = html.slice(vs, j);
          i = j;
        }
      }
      attrs.push({ name, value, start, end: i });
    }
    open.lastIndex = Math.max(i, open.lastIndex);
    const type = attrs.find((a) => a.name === 'type');
    if (!type || type.value === null || type.value.toLowerCase() !== 'password') continue;
    for (const a of attrs) {
      if (a.name !== 'value') continue;
      let cut = a.start;
      while (cut > from && space(html[cut - 1])) cut--;
      out += html.slice(from, cut);
      from = a.end;
    }
  }
  return from ? out + html.slice(from) : html;
}

// Scrolls what is under the point the way a browser chains wheel scrolling: each candidate is
// moved and read back, since scrollTop and scrollHeight disagree at fractional zoom levels.
function scrollCapturedPage(doc, win, x, y, deltaX, deltaY) {
  try {
    const root = qlyScrollRoot(doc);
    let el = deepElementFromPoint(doc, x, y);
    while (el && el !== root && el !== doc.body) {
      const cs = qlyStyleOf(el);
      if (cs) {
        let moved = false;
        if (deltaY !== 0 && el.scrollHeight - el.clientHeight >= MIN_SCROLL_REGION_PX &&
            QLY_SCROLLING_OVERFLOW.indexOf(cs.overflowY) >= 0) {
          const old = el.scrollTop;
          el.scrollTop = old + deltaY;
          if (el.scrollTop !== old) moved = true;
        }
        if (deltaX !== 0 && el.scrollWidth - el.clientWidth >= MIN_SCROLL_REGION_PX &&
            QLY_SCROLLING_OVERFLOW.indexOf(cs.overflowX) >= 0) {
          const old = el.scrollLeft;
          el.scrollLeft = old + deltaX;
          if (el.scrollLeft !== old) moved = true;
        }
        if (moved) return;
      }
      el = scrollClimbOut(el);
    }
    const body = doc.body;
    if (!body) {
      win.scrollBy(deltaX, deltaY);
      return;
    }
    // A locked application shell never scrolls as a whole; scrolling by script would ignore
    // its overflow: hidden root.
    if (body.hasAttribute('data-qly-lockscroll')) return;
    // Measured on the body: some shells report a phantom extent on the root element.
    let maxY = body.scrollHeight;
    let maxX = body.scrollWidth;
    const range = body.getAttribute('data-qly-scrollrange');
    if (range) {
      const parts = range.split(',');
      const h = parseInt(parts[0], 10);
      const w = parseInt(parts[1], 10);
      if (h > 0) maxY = Math.min(maxY, h);
      if (w > 0) maxX = Math.min(maxX, w);
    }
    maxY = Math.max(0, maxY - win.innerHeight);
    maxX = Math.max(0, maxX - win.innerWidth);
    win.scrollTo(Math.min(Math.max(0, win.scrollX + deltaX), maxX), Math.min(Math.max(0, win.scrollY + deltaY), maxY));
  } catch (e) {
    qlyReportError('Measuring the frame to scroll it failed', e);
    try { win.scrollBy(deltaX, deltaY); } catch (e2) { qlyReportError('Scrolling the frame failed', e2); }
  }
}
