// The editor's snapshot documents carry the policy that keeps every outside load away, and the
// stage forwards wheel scrolling into them by hand (the stage frame takes no pointer events).

function buildSrcdoc(step) {
  return qlySnapshotDocument(step, QLY_SNAPSHOT_CSP, undefined, (css, html) => snapshotResetFor(step, css, html));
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
    try { win.scrollBy(deltaX, deltaY); } catch (e2) { /* frame gone */ }
  }
}
