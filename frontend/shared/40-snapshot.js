// Snapshot documents: one captured page rebuilt as a sealed document for a script-free frame,
// and the walks that reach into such a frame by hand. The editor and the player compose the
// document by the same rules so that a step renders alike everywhere.
// Uses: shared/06-report

const QLY_SNAPSHOT_CSP = '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; ' +
  'img-src data: blob:; style-src \'unsafe-inline\' data: blob:; font-src data: blob:; media-src data: blob:; ' +
  'frame-src blob: data:; form-action \'none\'">';

const QLY_SNAPSHOT_RESET_CSS = 'html,body{margin:0;padding:0;}' +
  'html{-webkit-text-size-adjust:100%;text-size-adjust:100%;}' +
  'html{overflow-anchor:none;}' +
  'html,body{scroll-behavior:auto!important;}' +
  '*,*::before,*::after{scroll-behavior:auto!important;}' +
  '*,*::before,*::after{animation-duration:0s!important;animation-delay:0s!important;' +
  'transition-duration:0s!important;transition-delay:0s!important;}';

const QLY_FRAME_USES_SRCDOC = location.protocol !== 'https:';

const MIN_SCROLL_REGION_PX = 8;

// The doctype and the root attributes stand before the snapshot's policy. Only a real doctype
// and attributes that cannot end the root tag are written, so nothing in them can be markup
// that loads before the policy is in force.
const QLY_DOCTYPE_RE = /^<!DOCTYPE[^<>]*>$/i;
const QLY_ROOT_ATTR = '[^\\s"\'<>/=`]+(?:\\s*=\\s*(?:"[^"]*"|\'[^\']*\'|[^\\s"\'=<>`]+))?';
const QLY_ROOT_ATTRS_RE = new RegExp('^\\s*(?:' + QLY_ROOT_ATTR + '(?:\\s+' + QLY_ROOT_ATTR + ')*)?\\s*$');

function qlySnapshotDoctype(step) {
  const d = step && step.doctype;
  if (typeof d !== 'string') return '<!DOCTYPE html>';
  if (d === '') return '';
  return QLY_DOCTYPE_RE.test(d.trim()) ? d.trim() : '<!DOCTYPE html>';
}

function qlySnapshotRootAttrs(step) {
  const a = step && step.htmlAttrs;
  if (typeof a !== 'string' || a === '') return '';
  return QLY_ROOT_ATTRS_RE.test(a) ? a.trim() : '';
}

function htmlOpenTag(step) {
  const attrs = qlySnapshotRootAttrs(step);
  return '<html' + (attrs ? ' ' + attrs : '') + '>';
}

// `policy` is the policy meta (empty for none); `expand` rewrites the large texts (css, html)
// before they are placed, or is omitted; `reset` replaces the reset sheet with one of the same
// effect (a function of the expanded css and html), or is omitted.
function qlySnapshotDocument(step, policy, expand, reset) {
  const ex = typeof expand === 'function' ? expand : (t) => t;
  const url = step && typeof step.url === 'string' ? step.url : '';
  // A style sheet must not end its own element: "</style" inside it is written with an escaped
  // slash, which CSS reads as the same character.
  const css = step && typeof step.css === 'string' ? ex(step.css).replace(/<\/(style)/gi, '<\\/$1') : '';
  const html = step && typeof step.html === 'string' && step.html !== '' ? ex(step.html) : '<body></body>';
  const sheet = typeof reset === 'function' ? String(reset(css, html)).replace(/<\/(style)/gi, '<\\/$1') : QLY_SNAPSHOT_RESET_CSS;
  return qlySnapshotDoctype(step) + htmlOpenTag(step) + '<head>' + (policy || '') +
    '<base href="' + url.replace(/"/g, '&quot;') + '">' + '<meta charset="utf-8">' +
    '<style>' + sheet + css + '</style>' + '</head>' + html + '</html>';
}

// Loads a snapshot document into the frame. Each build composes the document of a step its own
// way (its buildSrcdoc) and hands it here through its setIframeContent.
function qlyLoadFrameDocument(iframeEl, doc) {
  if (iframeEl.dataset && iframeEl.dataset.blobUrl) {
    URL.revokeObjectURL(iframeEl.dataset.blobUrl);
    delete iframeEl.dataset.blobUrl;
  }
  if (QLY_FRAME_USES_SRCDOC) {
    iframeEl.removeAttribute('src');
    iframeEl.srcdoc = doc;
    return;
  }
  iframeEl.removeAttribute('srcdoc');
  const url = URL.createObjectURL(new Blob([doc], { type: 'text/html' }));
  iframeEl.dataset.blobUrl = url;
  iframeEl.src = url;
}

// The document's own hit test stops at shadow hosts and frame elements; this goes through both.
function deepElementFromPoint(doc, x, y) {
  let el;
  try {
    el = doc.elementFromPoint(x, y);
  } catch (e) {
    qlyReportError('Hit testing the page at ' + x + ',' + y + ' failed', e);
    return null;
  }
  for (let i = 0; i < 20 && el; i++) {
    if (el.shadowRoot) {
      let inner;
      try {
        inner = el.shadowRoot.elementFromPoint(x, y);
      } catch (e) {
        qlyReportError('Hit testing a shadow root failed', e);
        break;
      }
      if (!inner || inner === el) break;
      el = inner;
    } else if (el.tagName === 'IFRAME') {
      let inner;
      let nx;
      let ny;
      try {
        const idoc = el.contentDocument;
        if (!idoc) break;
        const r = el.getBoundingClientRect();
        nx = x - r.left - (el.clientLeft || 0);
        ny = y - r.top - (el.clientTop || 0);
        inner = idoc.elementFromPoint(nx, ny);
      } catch (e) {
        qlyReportError('Hit testing an inner frame failed', e);
        break;
      }
      if (!inner || inner === el) break;
      el = inner;
      x = nx;
      y = ny;
    } else {
      break;
    }
  }
  return el;
}

function scrollClimbOut(el) {
  if (!el) return null;
  if (el.parentElement) return el.parentElement;
  const root = el.getRootNode();
  if (root && root.host) return root.host;
  // A frame of another origin answers no frame element: nothing further out.
  const win = root && root.defaultView;
  if (win && win.frameElement) return win.frameElement;
  return null;
}

function qlyScrollRoot(doc) {
  return doc.scrollingElement || doc.documentElement;
}

function qlyStyleOf(el) {
  try {
    const win = el.ownerDocument && el.ownerDocument.defaultView;
    return win ? win.getComputedStyle(el) : null;
  } catch (e) {
    qlyReportError('Reading an element\'s style failed', e);
    return null;
  }
}

const QLY_SCROLLING_OVERFLOW = ['auto', 'scroll', 'overlay'];

function findScrollAncestor(doc, x, y) {
  const root = qlyScrollRoot(doc);
  let el = deepElementFromPoint(doc, x, y);
  while (el && el !== root && el !== doc.body) {
    const cs = qlyStyleOf(el);
    if (cs) {
      const sy = QLY_SCROLLING_OVERFLOW.indexOf(cs.overflowY) >= 0 && el.scrollHeight > el.clientHeight + MIN_SCROLL_REGION_PX;
      const sx = QLY_SCROLLING_OVERFLOW.indexOf(cs.overflowX) >= 0 && el.scrollWidth > el.clientWidth + MIN_SCROLL_REGION_PX;
      if (sy || sx) return el;
    }
    el = scrollClimbOut(el);
  }
  return root;
}
