// Snapshot documents of the player: the document of a step, and lists that ride with their
// scrolled container. Loading a frame, cleaning it, walking its documents, the hit test and the
// scroll restore are shared.
// Uses: shared/15-assets shared/40-snapshot shared/45-snapshot-reset shared/60-scroll-restore
// Uses: player/preview/state/00-state

// The document itself is composed by the shared rules, so the editor, the preview and the
// exported page build the same text. Both builds seal it with the snapshot policy: a frame of the
// exported page would otherwise inherit the page's own, which lets images load from the hosting
// origin, and a captured image pointing there would be fetched. Everything a snapshot shows is
// embedded, so it needs nothing from anywhere.
function buildSrcdoc(step) {
  return qlySnapshotDocument(step, QLY_SNAPSHOT_CSP, (t) => qlyStripRefresh(rehydrateAssets(t, ASSETS)),
    (css, html) => snapshotResetFor(step, css, html));
}

// Loads the step's document into the frame.
function setIframeContent(iframeEl, step) {
  if (!iframeEl) return;
  qlyLoadFrameDocument(iframeEl, buildSrcdoc(step));
}

// Component libraries move an open fixed-position list by script as its form scrolls; with
// scripts off, this does the same so the list rides with its container.
function qlyAttachFloatFollow(doc) {
  if (!doc || doc.__qlyFloatFollow) return;
  doc.__qlyFloatFollow = true;
  const win = doc.defaultView;
  const lists = [];
  const collect = (root, depth) => {
    root.querySelectorAll('[role="listbox"],[role="menu"]').forEach((el) => lists.push(el));
    if (depth >= 8) return;
    root.querySelectorAll('*').forEach((el) => { if (el.shadowRoot) collect(el.shadowRoot, depth + 1); });
  };
  collect(doc, 0);
  lists.forEach((list) => qlyFollowOneList(list, doc, win));
}

function qlyFollowOneList(list, doc, win) {
  if (win.getComputedStyle(list).position !== 'fixed') return;
  const lr = list.getBoundingClientRect();
  if (!(lr.width > 0 && lr.height > 0)) return;
  let node = list.parentNode;
  let box = null;
  for (let i = 0; i < 60 && node; i++) {
    if (node.nodeType === 11 && node.host) { node = node.host; continue; }
    if (node.nodeType !== 1 || node === doc.documentElement || node === doc.body) break;
    const cs = win.getComputedStyle(node);
    const sc = (v) => v === 'auto' || v === 'scroll';
    if ((sc(cs.overflowY) && node.scrollHeight > node.clientHeight + 1) ||
        (sc(cs.overflowX) && node.scrollWidth > node.clientWidth + 1)) { box = node; break; }
    node = node.parentNode;
  }
  if (!box) return;
  let baseTop = box.scrollTop;
  let baseLeft = box.scrollLeft;
  const mark = box.getAttribute('data-qly-scroll');
  if (mark !== null) {
    const parts = mark.split(',');
    baseTop = parseInt(parts[0], 10) || 0;
    baseLeft = parseInt(parts[1], 10) || 0;
  }
  const cr = box.getBoundingClientRect();
  const over0 = {
    top: Math.max(0, cr.top - lr.top), bottom: Math.max(0, lr.bottom - cr.bottom),
    left: Math.max(0, cr.left - lr.left), right: Math.max(0, lr.right - cr.right),
  };
  const translate0 = list.style.translate;
  const clip0 = list.style.clipPath;
  const update = () => {
    const dy = box.scrollTop - baseTop;
    const dx = box.scrollLeft - baseLeft;
    if (dx === 0 && dy === 0) {
      list.style.translate = translate0;
      list.style.clipPath = clip0;
      return;
    }
    list.style.translate = (-dx) + 'px ' + (-dy) + 'px';
    const c = box.getBoundingClientRect();
    const l = { top: lr.top - dy, bottom: lr.bottom - dy, left: lr.left - dx, right: lr.right - dx };
    const t = Math.max(0, (c.top - l.top) - over0.top);
    const b = Math.max(0, (l.bottom - c.bottom) - over0.bottom);
    const le = Math.max(0, (c.left - l.left) - over0.left);
    const r = Math.max(0, (l.right - c.right) - over0.right);
    list.style.clipPath = (t > 0 || b > 0 || le > 0 || r > 0) ? 'inset(' + t + 'px ' + r + 'px ' + b + 'px ' + le + 'px)' : clip0;
  };
  box.addEventListener('scroll', update, { passive: true });
  update();
}

// The snapshot is a picture: nothing in it navigates, submits or takes a Tab stop, whatever the
// input device. Listeners sit on each document (nested frames and shadow roots included).
const QLY_SNAPSHOT_FOCUSABLE = 'a[href],area[href],button,input,select,textarea,summary,[tabindex],[contenteditable],' +
  'audio[controls],video[controls],details,iframe,frame';

function qlyBlockSnapshotAction(e) {
  const path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
  const acts = path.some((n) => n && n.nodeType === 1 && (/^(A|AREA)$/.test(n.tagName) ||
    (n.form && /^(BUTTON|INPUT)$/.test(n.tagName) && /^(submit|image)$/i.test(n.type || ''))));
  if (acts) e.preventDefault();
}

function qlyStopSnapshotSubmit(e) {
  e.preventDefault();
}

function qlyLockSnapshotDoc(doc) {
  if (!doc || doc.__qlyLocked) return;
  doc.__qlyLocked = true;
  ['click', 'auxclick'].forEach((t) => doc.addEventListener(t, qlyBlockSnapshotAction, true));
  doc.addEventListener('submit', qlyStopSnapshotSubmit, true);
  const walk = (root, depth) => {
    root.querySelectorAll(QLY_SNAPSHOT_FOCUSABLE).forEach((el) => el.setAttribute('tabindex', '-1'));
    if (depth >= 8) return;
    root.querySelectorAll('*').forEach((el) => { if (el.shadowRoot) walk(el.shadowRoot, depth + 1); });
  };
  walk(doc, 0);
}

function qlyLockSnapshot(frame) {
  qlyCaptureDocs(frame).forEach((d) => qlyLockSnapshotDoc(d));
}

// The one field a viewer types into is a Tab stop again, with the frames that hold it.
function qlyUnlockField(el) {
  el.setAttribute('tabindex', '0');
  let doc = el.ownerDocument;
  for (let i = 0; i < 10 && doc; i++) {
    const fe = doc.defaultView && doc.defaultView.frameElement;
    if (!fe) break;
    fe.removeAttribute('tabindex');
    doc = fe.ownerDocument;
  }
}

// A captured refresh would move the frame away from the snapshot once loaded.
function qlyStripRefresh(text) {
  return String(text).replace(/<meta\b[^>]*http-equiv\s*=\s*["']?refresh[^>]*>/gi, '');
}
