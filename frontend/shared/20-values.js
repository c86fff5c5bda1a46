// Checks for record values that end up in a class name, a style or a font stack. A project file
// can carry anything; a value that does not fit its place falls back to the default instead of
// reaching the page.

const QLY_FONT_MIN = 8;
const QLY_FONT_MAX = 32;

// The ten demo fonts, as CSS font family values, in the order every font select offers them.
const QLY_FONT_CHOICES = ['Inter', 'Arial', 'Helvetica', 'Georgia', "'Times New Roman'", 'Verdana',
  "'Trebuchet MS'", "'Courier New'", "'Segoe UI'", 'Garamond'];

const QLY_COLOR_RE = new RegExp('^(?:#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})' +
  '|(?:rgb|rgba|hsl|hsla)\\([0-9.,%\\s/+-]*(?:deg)?[0-9.,%\\s/+-]*\\)' +
  '|[a-z]{3,24})$', 'i');

function qlyIsColor(v) {
  return typeof v === 'string' && v.length <= 64 && QLY_COLOR_RE.test(v.trim());
}

function qlyColorOr(v, fallback) {
  return qlyIsColor(v) ? v : fallback;
}

// A colour where the empty text is a value of its own ("follow another colour").
function qlyColorOrEmpty(v, fallback) {
  return v === '' ? '' : qlyColorOr(v, fallback);
}

// A value that becomes part of a class name: a plain token, else the default.
function qlyClassPart(v, fallback) {
  return typeof v === 'string' && /^[a-z0-9-]{1,32}$/i.test(v) ? v : fallback;
}

function qlyChoiceOr(v, choices, fallback) {
  return choices.indexOf(v) >= 0 ? v : fallback;
}

// A finite number; numeric text (as some older files hold) is read as its number.
function qlyNumberOr(v, fallback) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : fallback;
  if (typeof v === 'string' && /^\s*-?(?:\d+\.?\d*|\.\d+)\s*$/.test(v)) return parseFloat(v);
  return fallback;
}

// A number read leniently: "16px" reads as 16; anything else that is not a number is NaN.
function qlyLenientNum(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') return parseFloat(v);
  return NaN;
}

// A font family list reduced to the characters such a list needs.
function qlyFontStack(v, fallback) {
  const s = typeof v === 'string' ? v.replace(/[^A-Za-z0-9 ,'"\-_.]/g, '').trim() : '';
  return s || fallback;
}

function qlyFontOr(v, fallback) {
  return qlyChoiceOr(v, QLY_FONT_CHOICES, fallback);
}

// {x, y} with finite numbers, else null.
function qlyPointOrNull(p) {
  return p && typeof p === 'object' && Number.isFinite(p.x) && Number.isFinite(p.y) ? p : null;
}

// {x, y, w, h} with finite numbers, else null.
function qlyRectOrNull(r) {
  return r && typeof r === 'object' && Number.isFinite(r.x) && Number.isFinite(r.y) &&
    Number.isFinite(r.w) && Number.isFinite(r.h) ? r : null;
}

// Older target box styles: there is no radiating box any more, the soft halo takes its place.
function qlyBoxStyleOf(v) {
  return v === undefined || v === null || v === 'radiate' ? 'halo' : v;
}

// Every renderer styles the soft tooltip halo under the name "soft".
function qlyTooltipBehaviorOf(v) {
  if (v === undefined || v === null) return 'none';
  return v === 'radiate' || v === 'halo' ? 'soft' : v;
}

// A copy of a record from outside (a file, a capture) with its own fields only. A "__proto__" key
// is dropped: assigned like the others it would become the copy's prototype, whose fields the
// editor would then show but never save.
function qlyOwnFields(src) {
  const out = {};
  if (!src || typeof src !== 'object') return out;
  for (const k of Object.keys(src)) {
    if (k !== '__proto__') out[k] = src[k];
  }
  return out;
}
