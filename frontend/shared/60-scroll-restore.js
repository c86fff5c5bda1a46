// Restoring a snapshot's recorded scroll, shared by the editor's stage and the players: the
// window-scroll correction against the element the capture stamped, the recorded offsets of inner
// containers (collected, applied or handed to the player's glide), and the cleaning and walking
// of the snapshot's documents that both need.

const STAMP_TOL_PX = 6;
const PAGE_SIZED_SHARE = 0.6;

// The inner containers of the last snapshot whose offsets were collected: {el, top, left}.
let innerScrollTargets = null;

function stripInertNoscript(doc) {
  doc.querySelectorAll('noscript').forEach((n) => { if (n.parentNode) n.parentNode.removeChild(n); });
}

function qlyFrameDoc(frame) {
  return frame.contentDocument || null;
}

function qlyCaptureDocs(frame) {
  const first = qlyFrameDoc(frame);
  if (!first) return [];
  const docs = [first];
  const walk = (node, depth) => {
    if (depth > 8) return;
    const frames = node.querySelectorAll('iframe,frame');
    const all = node.querySelectorAll('*');
    frames.forEach((f) => {
      const d = qlyFrameDoc(f);
      if (d && docs.indexOf(d) < 0) {
        docs.push(d);
        walk(d, depth + 1);
      }
    });
    all.forEach((el) => { if (el.shadowRoot) walk(el.shadowRoot, depth + 1); });
  };
  walk(first, 0);
  return docs;
}

function qlyParseScrollMark(v) {
  const parts = String(v || '').split(',');
  return { top: parseInt(parts[0], 10) || 0, left: parseInt(parts[1], 10) || 0 };
}

function qlyStampIsPageSized(r, step, doc) {
  if (!r || !(r.width > 0 && r.height > 0)) return false;
  const root = doc && doc.documentElement;
  const vw = (step && step.viewport && step.viewport.w) || (root && root.clientWidth);
  const vh = (step && step.viewport && step.viewport.h) || (root && root.clientHeight);
  if (!(vw > 0 && vh > 0)) return false;
  return r.width > PAGE_SIZED_SHARE * vw && r.height > PAGE_SIZED_SHARE * vh;
}

function qlyStampOffView(r, step, doc) {
  if (!r || !step || !step.rect) return false;
  const root = doc && doc.documentElement;
  const vw = (root && root.clientWidth) || (step.viewport && step.viewport.w);
  const vh = (root && root.clientHeight) || (step.viewport && step.viewport.h);
  if (!(vw > 0 && vh > 0)) return false;
  const inView = r.right > 0 && r.left < vw;
  const q = step.rect;
  const recIn = q.x + q.w > 0 && q.x < vw && q.y + q.h > 0 && q.y < vh;
  return !inView && recIn;
}

// The first stamped element in the document, else inside shadow roots in document order.
function qlyFindStampInShadows(doc) {
  const hit = doc.querySelector('[data-qly-tgt]');
  if (hit) return hit;
  const search = (root, depth) => {
    if (depth > 8) return null;
    const all = root.querySelectorAll('*');
    for (const el of all) {
      if (!el.shadowRoot) continue;
      const found = el.shadowRoot.querySelector('[data-qly-tgt]') || search(el.shadowRoot, depth + 1);
      if (found) return found;
    }
    return null;
  };
  return search(doc, 0);
}

function reconcileScrollWithStamp(frame, step) {
  if (!step || !step.rect || step.targetType === 'pointer') return false;
  const doc = qlyFrameDoc(frame);
  const win = doc && doc.defaultView;
  const root = doc && doc.documentElement;
  if (!doc || !win || !root) return false;
  // A frame without script lays out <noscript> that the captured page never showed; measured
  // with it, the stamp is off by its height. Whoever calls this, it is gone first.
  stripInertNoscript(doc);
  const el = qlyFindStampInShadows(doc);
  if (!el) return false;
  if (qlyStampIsPageSized(el.getBoundingClientRect(), step, doc)) return false;
  if (el.tagName === 'IFRAME' || el.tagName === 'FRAME') return false;
  let pendTop = 0;
  let pendLeft = 0;
  let node = el;
  while (node && node !== doc.documentElement && node !== doc.body) {
    if (node.nodeType === 1 && node.hasAttribute('data-qly-scroll')) {
      const mark = qlyParseScrollMark(node.getAttribute('data-qly-scroll'));
      pendTop += mark.top - node.scrollTop;
      pendLeft += mark.left - node.scrollLeft;
    }
    if (node.parentNode && node.parentNode.nodeType === 11) node = node.parentNode.host;
    else node = node.parentNode;
  }
  const rect = step.rect;
  const measure = () => {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    return { dx: (r.left - pendLeft) - rect.x, dy: (r.top - pendTop) - rect.y };
  };
  const haveX = step.scrollX || 0;
  const haveY = step.scrollY || 0;
  win.scrollTo(haveX, haveY);
  const m0 = measure();
  if (!m0) return false;
  if (Math.abs(m0.dx) <= STAMP_TOL_PX && Math.abs(m0.dy) <= STAMP_TOL_PX) return false;
  const maxX = Math.max(0, root.scrollWidth - win.innerWidth);
  const maxY = Math.max(0, root.scrollHeight - win.innerHeight);
  const wantX = Math.min(maxX, Math.max(0, Math.round(haveX + m0.dx)));
  const wantY = Math.min(maxY, Math.max(0, Math.round(haveY + m0.dy)));
  if (wantX === haveX && wantY === haveY) return false;
  win.scrollTo(wantX, wantY);
  const m1 = measure();
  const d1 = m1 ? Math.abs(m1.dx) + Math.abs(m1.dy) : Infinity;
  if (!(d1 < Math.abs(m0.dx) + Math.abs(m0.dy) - 1)) {
    win.scrollTo(haveX, haveY);
    return false;
  }
  step.scrollX = wantX;
  step.scrollY = wantY;
  return true;
}

function qlyCollectInnerScroll(doc, defer) {
  const list = [];
  const walk = (root) => {
    root.querySelectorAll('[data-qly-scroll],[data-qly-sr]').forEach((el) => {
      const v = el.getAttribute('data-qly-scroll');
      if (v) {
        const mark = qlyParseScrollMark(v);
        const d = el.ownerDocument;
        const container = (el === d.body || el === d.documentElement) ? (d.scrollingElement || d.documentElement) : el;
        if (!defer) {
          if (mark.top) container.scrollTop = mark.top;
          if (mark.left) container.scrollLeft = mark.left;
        }
        list.push({ el: container, top: mark.top, left: mark.left });
      }
      if (el.hasAttribute('data-qly-sr') && el.shadowRoot) walk(el.shadowRoot);
    });
  };
  walk(doc);
  const frames = [];
  const seen = new Set();
  const search = (root, depth) => {
    if (depth > 8) return;
    root.querySelectorAll('*').forEach((el) => {
      if (el.shadowRoot) search(el.shadowRoot, depth + 1);
      if (el.tagName !== 'IFRAME' || seen.has(el)) return;
      seen.add(el);
      const d = qlyFrameDoc(el);
      if (!d) return;
      const src = el.getAttribute('src') || '';
      const notYet = d.URL === 'about:blank' && (el.hasAttribute('srcdoc') || (src !== '' && src !== 'about:blank'));
      if (d.readyState === 'loading' || notYet) {
        if (!el.__qlyInnerRerun) {
          el.__qlyInnerRerun = true;
          el.addEventListener('load', () => applyCapturedInnerScroll(doc, defer), { once: true });
        }
        return;
      }
      frames.push(d);
      search(d, depth + 1);
    });
  };
  search(doc, 0);
  frames.forEach(walk);
  return list;
}

function applyCapturedInnerScroll(doc, defer) {
  innerScrollTargets = qlyCollectInnerScroll(doc, defer);
  if (doc.body && doc.body.hasAttribute('data-qly-lockscroll')) doc.documentElement.style.overflow = 'hidden';
}

function applyInnerScrollNow(list) {
  (list || []).forEach((t) => {
    if (t.top) t.el.scrollTop = t.top;
    if (t.left) t.el.scrollLeft = t.left;
  });
}
