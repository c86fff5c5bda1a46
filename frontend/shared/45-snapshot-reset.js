// ---- the reset sheet -------------------------------------------------------------------------
// The reset zeroes animations and transitions on every element and on the pseudo-elements the
// page animates. Naming every ::before and ::after instead makes WebKit resolve two more styles
// for each element of the page (about three times the load of a large snapshot), although a
// pseudo-element takes an animation or a transition only from a rule of the page that names it.
// So the pseudo-element rule lists the originating selectors of those rules; scroll-behavior is
// left off pseudo-elements, which nothing scrolls by script. Whatever cannot be read with
// certainty (imported or linked sheets, no CSS parser at hand) keeps the rules on every
// pseudo-element; a rule relative to a scope or nesting counts as one on every pseudo-element.
// Uses: shared/40-snapshot

const SNAPSHOT_TIMING_ZERO = '{animation-duration:0s!important;animation-delay:0s!important;' +
  'transition-duration:0s!important;transition-delay:0s!important;}';
const SNAPSHOT_RESET_ELEMENTS = ['html,body{margin:0;padding:0;}html{-webkit-text-size-adjust:100%;text-size-adjust:100%;}',
  'html{overflow-anchor:none;}html,body{scroll-behavior:auto!important;}*{scroll-behavior:auto!important;}*',
  SNAPSHOT_TIMING_ZERO].join('');

const snapshotResetCache = new WeakMap();

function snapshotResetFor(step, css, html) {
  const keyed = !!step && typeof step === 'object';
  const hit = keyed ? snapshotResetCache.get(step) : null;
  if (hit && hit.css === css && hit.html === html) return hit.sheet;
  const sheet = snapshotResetSheet(css, html);
  if (keyed) snapshotResetCache.set(step, { css, html, sheet });
  return sheet;
}

function snapshotResetSheet(css, html) {
  const covers = snapshotPseudoTimingCovers(css, html);
  if (!covers) return QLY_SNAPSHOT_RESET_CSS;
  const parts = [];
  if (covers.before.size) parts.push(':where(' + Array.from(covers.before).join(',') + ')::before');
  if (covers.after.size) parts.push(':where(' + Array.from(covers.after).join(',') + ')::after');
  if (!parts.length) return SNAPSHOT_RESET_ELEMENTS;
  const sheet = SNAPSHOT_RESET_ELEMENTS + parts.join(',') + SNAPSHOT_TIMING_ZERO;
  // The page's css follows in the same sheet: a rule that did not end where it should would
  // swallow the page's first rules.
  return snapshotSheetEndsClean(sheet, 7) ? sheet : QLY_SNAPSHOT_RESET_CSS;
}

function snapshotSheetEndsClean(text, rules) {
  const probe = new CSSStyleSheet();
  probe.replaceSync(text + '#qly-end{}');
  const list = probe.cssRules;
  return list.length === rules + 1 && list[rules].selectorText === '#qly-end';
}

// The originating selectors of every ::before and ::after rule of the page that sets an
// animation or a transition ({before, after} sets, "*" for all), or null when that cannot be
// told from the snapshot's text.
function snapshotPseudoTimingCovers(css, html) {
  if (typeof globalThis.CSSStyleSheet !== 'function') return null;
  const texts = snapshotStyleTexts(css, html);
  if (!texts) return null;
  const covers = { before: new Set(), after: new Set() };
  for (const text of texts) {
    // An imported sheet is out of reach; escapes can spell any name, and without them a
    // pseudo-element rule names itself.
    if (/@import|@[\w-]*\\/i.test(text)) return null;
    if (!/before|after|\\/i.test(text)) continue;
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    collectPseudoTimingRules(sheet.cssRules, false, covers);
  }
  return covers;
}

// The style sheets' texts: the step's css and every style element of its markup. A style element
// inside SVG is parsed as markup (entities, CDATA): its text is also read the way that parse
// would give it. Linked sheets cannot be read here.
function snapshotStyleTexts(css, html) {
  const texts = [css || ''];
  const src = html || '';
  const linkTag = /<link(?=[\s/>])[^>]*>/gi;
  let m;
  while ((m = linkTag.exec(src))) {
    if (/stylesheet|&/i.test(m[0])) return null;
  }
  const open = /<style(?=[\s/>])/gi;
  const close = /<\/style[\s/>]/gi;
  while ((m = open.exec(src))) {
    // Where the start tag ends, read both plainly and with quoted attribute values: a segment
    // that starts too early or too late only adds text.
    const from = m.index + m[0].length;
    const ends = new Set();
    const plain = src.indexOf('>', from);
    if (plain >= 0) ends.add(plain + 1);
    const quoted = /^(?:[^>"']|"[^"]*"|'[^']*')*>/.exec(src.slice(from, from + 4096));
    if (quoted) ends.add(from + quoted[0].length);
    for (const start of ends) {
      close.lastIndex = start;
      const c = close.exec(src);
      const text = src.slice(start, c ? c.index : src.length);
      texts.push(text);
      if (text.indexOf('<![CDATA[') >= 0 || /&(?:#|[a-z][a-z0-9]*;)/i.test(text)) {
        const decoded = decodeMarkupText(text.replace(/<!\[CDATA\[|\]\]>/g, ''));
        if (decoded === null) return null;
        texts.push(decoded);
      }
    }
  }
  return texts;
}

const MARKUP_NAMED_CHARS = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

// Character references as markup reads them; null for a named one this does not know.
function decodeMarkupText(text) {
  let unknown = false;
  const out = text.replace(/&(?:#(\d+)|#x([0-9a-f]+)|([a-z][a-z0-9]*));?/gi, (all, dec, hex, name) => {
    if (dec || hex) {
      const code = parseInt(dec || hex, dec ? 10 : 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '\ufffd';
    }
    const ch = MARKUP_NAMED_CHARS[name.toLowerCase()];
    if (ch === undefined) {
      if (all.endsWith(';')) unknown = true;
      return all;
    }
    return ch;
  });
  return unknown ? null : out;
}

const TIMING_PROPERTY_RE = /^(?:-webkit-)?(?:animation|transition)|^all$/i;

function declaresTiming(style) {
  for (let i = 0; i < style.length; i++) if (TIMING_PROPERTY_RE.test(style[i])) return true;
  return false;
}

// `relative`: inside a style rule (nesting) or a scope, where a selector means more than its text.
function collectPseudoTimingRules(rules, relative, covers) {
  for (let i = 0; i < rules.length; i++) {
    const r = rules[i];
    const sel = typeof r.selectorText === 'string' ? r.selectorText : null;
    if (sel !== null && r.style && /before|after/i.test(sel) && declaresTiming(r.style)) {
      addPseudoCovers(sel, relative, covers);
    }
    const inner = r.cssRules;
    if (inner && inner.length) {
      const plainGroup = sel === null && !('start' in r) &&
        (typeof r.conditionText === 'string' || typeof r.name === 'string');
      collectPseudoTimingRules(inner, relative || !plainGroup, covers);
    }
  }
}

function addPseudoCovers(selectorText, relative, covers) {
  for (const one of splitSelectorList(selectorText)) {
    const at = lastPseudoElement(one);
    if (!at) continue;
    const set = at.name === 'before' ? covers.before : covers.after;
    let origin = one.slice(0, at.index).trim();
    if (relative) origin = '*';
    else if (origin === '' || /[\s>+~]$/.test(origin)) origin += '*';
    set.add(origin);
  }
}

// Calls visit(i) for each character of `text` outside brackets, parentheses and strings; visit may
// answer how many characters after it to skip.
function scanTopLevel(text, visit) {
  let depth = 0;
  let quote = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\') { i++; continue; }
    if (quote) { if (ch === quote) quote = ''; continue; }
    if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(' || ch === '[') depth++;
    else if (ch === ')' || ch === ']') depth = Math.max(0, depth - 1);
    else if (depth === 0) i += visit(i) || 0;
  }
}

// Splits at the commas that separate selectors (not inside brackets, parentheses or strings).
function splitSelectorList(text) {
  const out = [];
  let start = 0;
  scanTopLevel(text, (i) => {
    if (text[i] !== ',') return;
    out.push(text.slice(start, i));
    start = i + 1;
  });
  out.push(text.slice(start));
  return out.map((s) => s.trim()).filter(Boolean);
}

// The last ::before or ::after (or the one-colon form) outside brackets, parentheses and strings.
function lastPseudoElement(sel) {
  let found = null;
  scanTopLevel(sel, (i) => {
    if (sel[i] !== ':') return;
    const m = /^::?(before|after)(?![\w-])/i.exec(sel.slice(i));
    if (!m || sel[i - 1] === ':') return;
    found = { index: i, name: m[1].toLowerCase() };
    return m[0].length - 1;
  });
  return found;
}
