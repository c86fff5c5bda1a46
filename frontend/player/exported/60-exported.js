// The exported page's own additions: the full-bleed fit, the glide that keeps the current step
// in view when the stage is taller than the window, the wait for a snapshot's nested frames,
// the frame-stamp text check and the on-screen debug log (?mzlog=1).
// Uses: shared/60-scroll-restore player/common/060-measure player/common/075-state
// Uses: player/common/082-modal-backdrop player/common/092-tooltip player/common/096-render
// Uses: player/exported/state/00-state

const MAX_PLAYER_UPSCALE = 1.5;
const QLY_MIN_SCALE = 0.05;
const QLY_KEEP_MARGIN = 24;
const QLY_KEEP_MS = 420;
const QLY_FRAMES_TIMEOUT_MS = 6000;
const QLY_FRAMES_POLL_MS = 60;
const QLY_TEXT_WALK_MAX = 20000;

function qlyLogWanted(search) {
  return /[?&]mzlog=1(?:&|#|$)/.test(String(search || ''));
}

const QLY_LOG = qlyLogWanted(window.location.search);

function qlyFitScale(maxW, maxH, vw, vh, fullBleed) {
  const s = fullBleed ? maxW / vw : Math.min(maxW / vw, maxH / vh);
  return Math.max(QLY_MIN_SCALE, Math.min(MAX_PLAYER_UPSCALE, s));
}

function fitToViewer(maxW, maxH, vw, vh) {
  return qlyFitScale(maxW, maxH, vw, vh, STAGE_FULL_BLEED);
}

// ---- debug log ----

let qlyLogEl = null;
let qlyLogCount = 0;
const qlyLogLines = [];

// Captured text reaches the page here, so lines are only ever written as text.
function qlyLog(message) {
  if (!QLY_LOG || !document.body) return;
  if (!qlyLogEl) {
    qlyLogEl = document.createElement('div');
    qlyLogEl.className = 'qly-debug-log';
    qlyLogEl.style.cssText = 'position:fixed;left:4px;top:4px;z-index:2147483647;pointer-events:none;' +
      'font:10px/1.3 monospace;color:#fff;background:rgba(0,0,0,.72);padding:4px 6px;border-radius:4px;' +
      'max-width:70%;white-space:pre-wrap;overflow-wrap:anywhere;';
    document.body.appendChild(qlyLogEl);
  }
  qlyLogCount++;
  qlyLogLines.push(qlyLogCount + ' ' + String(message));
  while (qlyLogLines.length > 9) qlyLogLines.shift();
  qlyLogEl.textContent = qlyLogLines.join('\n');
}

function qlyDocLabel(d) {
  if (!d) return '?';
  if (d === document) return 'player';
  const fe = d.defaultView && d.defaultView.frameElement;
  if (!fe) return 'top?';
  if (fe.ownerDocument === document) return 'snapshot';
  return 'frame#' + (fe.id || fe.getAttribute('name') || '?');
}

// ---- view keeping ----

// Where the wrap should scroll so that the extent (content coordinates) shows with a margin;
// the top wins when both edges cannot.
function qlyKeepWant(top, bottom, from, clientH, scrollH) {
  let want = from;
  if (bottom + QLY_KEEP_MARGIN > from + clientH) want = bottom + QLY_KEEP_MARGIN - clientH;
  if (top - QLY_KEEP_MARGIN < want) want = top - QLY_KEEP_MARGIN;
  return Math.max(0, Math.min(want, scrollH - clientH));
}

function qlyShownBox(el) {
  if (!el || !el.isConnected) return null;
  const cs = getComputedStyle(el);
  if (cs.display === 'none' || cs.visibility === 'hidden') return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? r : null;
}

function qlyKeepStepInView(ctx) {
  if (qlyMobileOn() || !ctx || !qlyCurrentCtx(ctx) || !ctx.overlay.isConnected || !wrapEl) return;
  const w = wrapEl;
  if (!(w.clientHeight > 0) || w.scrollHeight <= w.clientHeight + 1) return;
  const boxes = [qlyShownBox(ctx.overlay)];
  if (qlyTipShown(ctx.step)) boxes.push(qlyShownBox(tipEl));
  boxes.push(qlyShownBox(qlyModalCardEl));
  const shown = boxes.filter(Boolean);
  if (!shown.length) return;
  const from = w.scrollTop;
  const wr = w.getBoundingClientRect();
  const top = Math.min(...shown.map((r) => r.top)) - wr.top + from;
  const bottom = Math.max(...shown.map((r) => r.bottom)) - wr.top + from;
  const want = qlyKeepWant(top, bottom, from, w.clientHeight, w.scrollHeight);
  if (Math.abs(want - from) < 2) return;
  const token = {};
  w.__qlyKeepTok = token;
  let t0 = null;
  const tick = (now) => {
    if (w.__qlyKeepTok !== token) return;
    if (t0 === null) t0 = now;
    const k = Math.min(1, (now - t0) / QLY_KEEP_MS);
    const e = 1 - Math.pow(1 - k, 3);
    w.scrollTop = from + (want - from) * e;
    if (k < 1) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// ---- nested frames ----

function qlyFrameNotReady(f) {
  const d = qlyFrameDoc(f);
  if (!d) return false;
  const src = f.getAttribute('src') || '';
  const hasSrcdoc = f.hasAttribute('srcdoc');
  const hasContent = hasSrcdoc || (src !== '' && src !== 'about:blank');
  if (hasContent && d.readyState !== 'complete') return true;
  return hasSrcdoc && d.URL === 'about:blank';
}

function qlyNestedFramesReady(frame) {
  const walk = (root, depth) => {
    if (!root || depth > 6) return true;
    for (const f of root.querySelectorAll('iframe,frame')) {
      if (qlyFrameNotReady(f)) return false;
      if (!walk(qlyFrameDoc(f), depth + 1)) return false;
    }
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot && !walk(el.shadowRoot, depth + 1)) return false;
    }
    return true;
  };
  return walk(qlyFrameDoc(frame), 0);
}

function qlyWhenFramesReady(frame, fn, timeoutMs) {
  const limit = timeoutMs > 0 ? timeoutMs : QLY_FRAMES_TIMEOUT_MS;
  const t0 = Date.now();
  let called = false;
  const go = (gaveUp) => {
    if (called) return;
    called = true;
    const secs = ((Date.now() - t0) / 1000).toFixed(1);
    if (gaveUp) qlyLog('frames still loading after ' + secs + 's, going on');
    else if (Date.now() - t0 > 100) qlyLog('frames ready after ' + secs + 's');
    if (frame && typeof frame.__qlyAttachInner === 'function') qlyCallHook(frame.__qlyAttachInner);
    fn();
  };
  const check = () => {
    if (qlyNestedFramesReady(frame)) go(false);
    else if (Date.now() - t0 >= limit) go(true);
    else setTimeout(check, QLY_FRAMES_POLL_MS);
  };
  check();
}

// ---- frame-stamp text check ----

// The point hit inside a stamped frame stands only when its text is the target's; otherwise
// the element with exactly that text nearest the point, or nothing.
function qlyFrameStampTextCheck(d, pick, step, rec, px, py) {
  const want = qlyNormString(step && step.targetText);
  if (!want || qlyNormText(pick) === want) {
    qlyLog('point hit ' + pick.tagName);
    return pick;
  }
  const first = want.split(' ')[0];
  const start = d.body || d.documentElement;
  const walker = d.createTreeWalker(start, 4);
  let best = null;
  let bestD = Infinity;
  let n = 0;
  for (let node = walker.nextNode(); node && n < QLY_TEXT_WALK_MAX; node = walker.nextNode(), n++) {
    const t = qlyNormString(node.nodeValue);
    if (!t || !(t.indexOf(first) === 0 || want.indexOf(t) === 0)) continue;
    let el = node.parentElement;
    for (let i = 0; i < 8 && el; i++, el = el.parentElement) {
      const text = qlyNormString(el.textContent);
      if (text.length > want.length) break;
      if (text !== want) continue;
      const b = qlyBox(el);
      if (!qlyFrameSizeOK(b, rec)) continue;
      const c = qlyCentre(b);
      const dist = Math.abs(c.x - px) + Math.abs(c.y - py);
      if (dist < bestD) { bestD = dist; best = el; }
      break;
    }
  }
  qlyLog(best ? 'anchor by text ' + best.tagName : 'frame anchor none');
  return best;
}
