// Hover tips (areas of the captured page that show a small card while the pointer is over them)
// and the typed-input trigger (a step that moves on once the viewer types what it asks for).
// Uses: shared/06-report shared/20-values shared/60-scroll-restore player/common/010-text
// Uses: player/common/030-snapshot player/common/075-state player/common/080-nav

let hoverTips = [];
let hoverRegions = [];
let hoverCardEl = null;
let hoverCardIndex = -1;
let hoverDeltaX = 0;
let hoverDeltaY = 0;

function qlyUsableHoverTips(step) {
  const list = step && Array.isArray(step.hoverTips) ? step.hoverTips : [];
  return list.filter((t) => t && qlyRectOrNull(t.rect) && typeof t.text === 'string' && t.text !== '');
}

function buildHoverTips(step, zoomLayer, target) {
  hoverRegions = [];
  hoverCardIndex = -1;
  hoverTips = qlyUsableHoverTips(step);
  if (hoverCardEl && hoverCardEl.parentNode) hoverCardEl.parentNode.removeChild(hoverCardEl);
  hoverCardEl = null;
  if (!hoverTips.length || !zoomLayer) return;
  hoverTips.forEach((tip, i) => {
    const region = document.createElement('div');
    region.className = 'demo-hover-region';
    region.style.cssText = 'position:absolute;pointer-events:auto;cursor:default;background:transparent;';
    region.addEventListener('pointerenter', () => showHoverCard(i));
    region.addEventListener('pointerleave', () => hideHoverCard());
    // Under the target, so a region can never take the click meant for it.
    if (target && target.parentNode === zoomLayer) zoomLayer.insertBefore(region, target);
    else zoomLayer.appendChild(region);
    hoverRegions.push(region);
  });
  const card = document.createElement('div');
  card.className = 'demo-hover-card';
  card.style.cssText = 'position:absolute;display:none;z-index:7;pointer-events:none;box-sizing:border-box;' +
    'width:max-content;max-width:280px;padding:10px 12px;border-radius:10px;line-height:1.4;' +
    'transform-origin:top left;white-space:normal;box-shadow:0 6px 20px rgba(0,0,0,.18);';
  card.style.background = qlyColorOr(step.tooltipBg, '#ffffff');
  card.style.border = '1px solid ' + qlyColorOr(step.tooltipBorder, '#e5e7eb');
  card.style.color = qlyColorOr(step.tooltipTextColor, '#1f2937');
  const fs = qlyLenientNum(step.tooltipFontSize);
  card.style.fontSize = (Number.isFinite(fs) && fs > 0 ? fs : 15) + 'px';
  zoomLayer.appendChild(card);
  hoverCardEl = card;
}

function layoutHoverRegions(dx, dy, s) {
  hoverDeltaX = Number.isFinite(dx) ? dx : 0;
  hoverDeltaY = Number.isFinite(dy) ? dy : 0;
  const scale = Number.isFinite(s) ? s : 1;
  hoverRegions.forEach((region, i) => {
    const r = hoverTips[i].rect;
    region.style.left = ((r.x - hoverDeltaX) * scale) + 'px';
    region.style.top = ((r.y - hoverDeltaY) * scale) + 'px';
    region.style.width = (r.w * scale) + 'px';
    region.style.height = (r.h * scale) + 'px';
  });
  if (hoverCardEl && hoverCardIndex >= 0 && hoverCardEl.style.display !== 'none') placeHoverCard(hoverCardIndex, scale);
}

// Centred over the area, 10 px above it (below when there is no room); never past the left edge.
function qlyHoverCardPlace(r, dx, dy, cw, ch, s) {
  let left = (r.x - dx + r.w / 2) * s - cw * s / 2;
  let top = (r.y - dy) * s - ch * s - 10 * s;
  if (top < 0) top = (r.y - dy + r.h) * s + 10 * s;
  if (left < 0) left = 0;
  return { left, top };
}

function placeHoverCard(i, s) {
  const tip = hoverTips[i];
  if (!hoverCardEl || !tip) return;
  hoverCardEl.style.transform = 'scale(' + s + ')';
  const p = qlyHoverCardPlace(tip.rect, hoverDeltaX, hoverDeltaY, hoverCardEl.offsetWidth, hoverCardEl.offsetHeight, s);
  hoverCardEl.style.left = p.left + 'px';
  hoverCardEl.style.top = p.top + 'px';
}

function showHoverCard(i) {
  const tip = hoverTips[i];
  if (!hoverCardEl || !tip) return;
  hoverCardEl.innerHTML = formatTooltipTextRt(tip.text);
  hoverCardIndex = i;
  hoverCardEl.style.display = 'block';
  placeHoverCard(i, Number.isFinite(currentScale) && currentScale > 0 ? currentScale : 1);
}

function hideHoverCard() {
  if (hoverCardEl) hoverCardEl.style.display = 'none';
}

// ---- typed input ----

let qlyInputCleanup = null;
let qlyArmedField = null;

// A value as comparable text: white space runs made one blank, trimmed, lower-cased.
function qlyNormInputText(v) {
  if (v === undefined || v === null) return '';
  return String(v).replace(/\s+/g, ' ').trim().toLowerCase();
}

function qlyInputMatches(rule, raw) {
  const v = qlyNormInputText(raw);
  const want = qlyNormInputText(rule && rule.value);
  if (want === '') return false;
  return rule && rule.op === 'contains' ? v.indexOf(want) >= 0 : v === want;
}

function qlyReadInputValue(el) {
  if (!el) return '';
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA') return String(el.value || '');
  return el.textContent || '';
}

const QLY_NOT_TYPABLE = ['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'image', 'range', 'color', 'hidden'];

function qlyIsTypable(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return QLY_NOT_TYPABLE.indexOf((el.getAttribute('type') || 'text').toLowerCase()) < 0;
  // The element's own editing switch: inside an editable area the area is the field.
  const ce = el.contentEditable;
  if (ce === 'true' || ce === 'plaintext-only') return true;
  const attr = el.getAttribute('contenteditable');
  return attr === '' || attr === 'true';
}

function qlyPickTypable(el) {
  if (!el) return null;
  if (qlyIsTypable(el)) return el;
  const inner = el.querySelectorAll('input,textarea,[contenteditable=""],[contenteditable="true"]');
  for (const c of inner) if (qlyIsTypable(c)) return c;
  let up = el.parentElement;
  for (let i = 0; i < 3 && up; i++) {
    if (qlyIsTypable(up)) return up;
    up = up.parentElement;
  }
  return null;
}

function qlyIsFrameEl(el) {
  return !!el && (el.tagName === 'IFRAME' || el.tagName === 'FRAME');
}

// The stamp in the document, then in nested frames (depth first), then in shadow roots.
function qlyFindStampDeep(root, depth) {
  if (!root || depth > 8) return null;
  const hit = root.querySelector('[data-qly-tgt]');
  if (hit) return hit;
  for (const f of root.querySelectorAll('iframe,frame')) {
    const found = qlyFindStampDeep(qlyFrameDoc(f), depth + 1);
    if (found) return found;
  }
  for (const el of root.querySelectorAll('*')) {
    if (el.shadowRoot) {
      const found = qlyFindStampDeep(el.shadowRoot, depth + 1);
      if (found) return found;
    }
  }
  return null;
}

function qlyFindInputTarget(frame, step) {
  const doc = qlyFrameDoc(frame);
  if (!doc || !step) return null;
  const stamp = qlyFindStampDeep(doc, 0);
  if (stamp && !qlyIsFrameEl(stamp)) {
    const picked = qlyPickTypable(stamp);
    if (picked) return picked;
  }
  if (step.tooltipAnchorSelector) {
    let el = null;
    try {
      el = doc.querySelector(step.tooltipAnchorSelector);
    } catch (e) {
      qlyReportError('Finding the tooltip anchor ' + step.tooltipAnchorSelector + ' failed', e);
    }
    const picked = qlyPickTypable(el);
    if (picked) return picked;
  }
  const r = step.rect;
  if (r && Number.isFinite(r.x) && Number.isFinite(r.y)) {
    let d = doc;
    let x = r.x + (r.w || 0) / 2;
    let y = r.y + (r.h || 0) / 2;
    for (let i = 0; i < 4 && d; i++) {
      const el = d.elementFromPoint(x, y);
      if (!el) return null;
      if (!qlyIsFrameEl(el)) return qlyPickTypable(el);
      const fr = el.getBoundingClientRect();
      x -= fr.left + el.clientLeft;
      y -= fr.top + el.clientTop;
      d = qlyFrameDoc(el);
    }
  }
  return null;
}

function qlyIsPasswordField(el) {
  return el.tagName === 'INPUT' && (el.getAttribute('type') || '').toLowerCase() === 'password';
}

// Returns the trigger's cleanup, or null when no field was found (then only the navigation
// controls leave the step).
function armInputTrigger(frame, step, target) {
  if (qlyInputCleanup) qlyCallHook(qlyInputCleanup);
  qlyInputCleanup = null;
  const rule = (step && step.inputRule) || {};
  const el = qlyFindInputTarget(frame, step);
  if (!el) return null;
  if (target) {
    target.style.pointerEvents = 'none';
    target.style.cursor = 'default';
  }
  // A captured password stays out of the demo even when the author keeps captured values.
  if (rule.clear !== false || qlyIsPasswordField(el)) {
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      el.value = '';
      el.removeAttribute('value');
    } else {
      el.textContent = '';
    }
  }
  let live = true;
  const stepIndex = cur;
  const onInput = () => {
    if (!live || cur !== stepIndex) return;
    if (!qlyInputMatches(rule, qlyReadInputValue(el))) return;
    cleanup();
    next();
  };
  const onKey = (e) => e.stopPropagation();
  const cleanup = () => {
    if (!live) return;
    live = false;
    el.removeEventListener('input', onInput);
    el.removeEventListener('keydown', onKey);
    if (qlyInputCleanup === cleanup) qlyInputCleanup = null;
    if (qlyArmedField === el) qlyArmedField = null;
  };
  el.addEventListener('input', onInput);
  el.addEventListener('keydown', onKey);
  qlyInputCleanup = cleanup;
  qlyArmedField = el;
  // The one field of the snapshot that the viewer types into is a Tab stop.
  qlyUnlockField(el);
  el.focus({ preventScroll: true });
  return cleanup;
}

function qlyIsArmedInputField(el) {
  return !!el && el === qlyArmedField;
}
