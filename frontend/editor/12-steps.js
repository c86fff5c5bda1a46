// Step records: validation, normalisation with defaults and migrations, the substitute target
// box, and the load banner.
// Uses: shared/20-values shared/30-modal editor/10-state editor/11-snapshot

const MIN_USABLE_TARGET_PX = 4;
const FALLBACK_TARGET_W = 120;
const FALLBACK_TARGET_H = 36;

function isValidCapturedStep(s) {
  return !!(s && typeof s === 'object' && s.rect && typeof s.rect === 'object' &&
    typeof s.rect.x === 'number' && typeof s.rect.y === 'number' &&
    s.html !== undefined && s.html !== null && s.html !== '');
}

const isNum = (v) => typeof v === 'number' && !Number.isNaN(v);

// A box without area can be neither seen nor grabbed on the canvas; give it a visible one
// centred where the click happened (the click point is right even when the box is not).
function usableTargetRect(s) {
  const r = s.rect;
  if (r && isNum(r.w) && r.w >= MIN_USABLE_TARGET_PX && isNum(r.h) && r.h >= MIN_USABLE_TARGET_PX) return r;
  const cp = s.clickPoint;
  let cx;
  let cy;
  if (cp && isNum(cp.x) && isNum(cp.y) && (cp.x !== 0 || cp.y !== 0)) {
    cx = cp.x;
    cy = cp.y;
  } else if (r && (r.x !== 0 || r.y !== 0)) {
    cx = r.x;
    cy = r.y;
  } else {
    const vp = s.viewport || {};
    cx = (isNum(vp.w) && vp.w ? vp.w : 1280) / 2;
    cy = (isNum(vp.h) && vp.h ? vp.h : 720) / 2;
  }
  return { x: cx - FALLBACK_TARGET_W / 2, y: cy - FALLBACK_TARGET_H / 2, w: FALLBACK_TARGET_W, h: FALLBACK_TARGET_H };
}

// A loaded value is kept where it is safe: a value outside today's choices may come from a newer
// build and is drawn by its own rules (an unknown box style draws no outline); only what could
// change markup or a style, or cannot be drawn at all, takes the default.
const STEP_TOKEN_DEFAULTS = {
  targetType: 'box', pointerStyle: 'pulse', tooltipArrow: 's', tooltipArrowAlign: 'center', targetBoxRadius: 'rounded',
  targetAppearFrom: 'none', tooltipAlign: 'left', scrollPausePos: 'bottom-center', backdrop: 'none', advance: 'click',
};
// Sizes and times: finite numbers within these bounds, else the default ([min, max, default]).
const STEP_NUMBER_BOUNDS = {
  pointerSize: [1, 200, 18], tooltipFontSize: [1, 200, 15], tooltipRadiateDistance: [0, 20, 1.9],
  boxRadiateDistance: [0, 20, 1.35], boxThickness: [0, 100, 2], targetAppearDelay: [0, 600, 0], autoMs: [0, 86400000, 2000],
};
// Coordinates of points and rectangles on the captured page.
const STEP_COORD_MAX = 1e6;
const STEP_COLORS = { color: '#2563eb', tooltipBg: '#ffffff', tooltipBorder: '#e5e7eb', tooltipTextColor: '#1f2937',
  tooltipGlowColor: '#2563eb' };

const has = (s, k) => s[k] !== undefined && s[k] !== null;

function boundedNumber(v, min, max, fallback) {
  const n = qlyNumberOr(v, NaN);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
}

const saneCoord = (v) => Number.isFinite(v) && Math.abs(v) <= STEP_COORD_MAX;

function sanePointOrNull(p) {
  const q = qlyPointOrNull(p);
  return q && saneCoord(q.x) && saneCoord(q.y) ? q : null;
}

function saneRectOrNull(r) {
  const q = qlyRectOrNull(r);
  return q && [q.x, q.y, q.w, q.h].every(saneCoord) ? q : null;
}

function normalizeStep(s) {
  const rect = usableTargetRect(s);
  const n = qlyOwnFields(s);
  n.rect = rect;
  if (typeof s.html === 'string') n.html = stripPasswordValues(s.html);
  const pick = (k, def) => (has(s, k) ? s[k] : def);

  n.tooltip = pick('tooltip', '');
  for (const k of Object.keys(STEP_COLORS)) n[k] = qlyColorOr(pick(k, STEP_COLORS[k]), STEP_COLORS[k]);
  n.style = qlyClassPart(qlyBoxStyleOf(s.style), 'halo');
  n.tooltipBehavior = qlyClassPart(qlyTooltipBehaviorOf(s.tooltipBehavior), 'none');
  for (const [k, def] of Object.entries(STEP_TOKEN_DEFAULTS)) n[k] = qlyClassPart(pick(k, def), def);
  for (const [k, [min, max, def]] of Object.entries(STEP_NUMBER_BOUNDS)) n[k] = boundedNumber(pick(k, def), min, max, def);
  n.navFontSize = boundedNumber(pick('navFontSize', navFontSize), 1, 200, navFontSize);
  n.counterFontSize = boundedNumber(pick('counterFontSize', counterFontSize), 1, 200, counterFontSize);
  n.zoomEnabled = pick('zoomEnabled', false);
  n.zoomRect = saneRectOrNull(s.zoomRect);
  n.tooltipPos = sanePointOrNull(s.tooltipPos);
  n.targetEnabled = pick('targetEnabled', true);
  n.scrollPause = pick('scrollPause', false);
  n.scrollPauseText = pick('scrollPauseText', '');
  n.tooltipEnabled = has(s, 'tooltipEnabled') ? s.tooltipEnabled : (typeof s.tooltip === 'string' && s.tooltip !== '');
  n.inputRule = s.inputRule && typeof s.inputRule === 'object' && !Array.isArray(s.inputRule) ? s.inputRule : null;
  n.hoverTips = Array.isArray(s.hoverTips) ? s.hoverTips : [];
  n.modal = normalizeModal(s);
  n.customLabel = pick('customLabel', null);
  // A click point that is not a pair of usable numbers is as good as none.
  n.clickPoint = sanePointOrNull(s.clickPoint) || { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 };
  return n;
}

let loadErrorTimer = null;

function showLoadError(message, isWarningOnly) {
  let banner = document.getElementById('loadErrorBanner');
  if (!banner) {
    banner = document.createElement('div');
    banner.id = 'loadErrorBanner';
    banner.style.cssText = 'position:fixed;top:60px;left:50%;transform:translateX(-50%);max-width:520px;' +
      'padding:12px 16px;border-radius:8px;font-size:13px;line-height:1.5;z-index:200;' +
      'box-shadow:0 12px 30px rgba(20,20,30,.18);border:1px solid;';
    document.body.appendChild(banner);
  }
  banner.style.background = isWarningOnly ? '#fff8e8' : '#fff2f0';
  banner.style.borderColor = isWarningOnly ? '#f0d488' : '#f3b9b0';
  banner.style.color = isWarningOnly ? '#7a5b12' : '#8a2c1f';
  banner.textContent = message;
  banner.style.display = 'block';
  clearTimeout(loadErrorTimer);
  loadErrorTimer = setTimeout(() => {
    banner.style.display = 'none';
    loadErrorTimer = null;
  }, 8000);
}
