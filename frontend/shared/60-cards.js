// The pieces around the steps that the editor and both players draw alike: the title and
// completion cards, their entrance, and the checklist launcher and panel with their placement.
// Records come from project files, so every value that reaches a style is checked here once.
// Uses: shared/10-text shared/20-values

const QLY_TITLE_DEFAULTS = {
  title: 'Interactive Product Demo',
  description: "In this demo, you'll explore how to get started. Click the highlighted areas, or use the arrow keys, to move forward or back.",
  buttonText: 'Start Demo',
};
const QLY_COMPLETION_DEFAULTS = {
  title: 'Complete',
  description: "You've completed all steps. Explore more or restart the demo anytime.",
  buttonText: 'Restart',
};
const QLY_CARD_ALIGNS = ['left', 'center', 'right'];
const QLY_CARD_ENTRANCES = ['none', 'fade', 'top', 'bottom', 'left', 'right'];
const QLY_CARD_OFFSETS = { fade: [0, 0], top: [0, -28], bottom: [0, 28], left: [-28, 0], right: [28, 0] };
const QLY_CHECKLIST_CORNERS = {
  'bottom-right': { x: 0.75, y: 0.88 },
  'top-left': { x: 0.03, y: 0.06 },
  'top-right': { x: 0.75, y: 0.06 },
  'bottom-left': { x: 0.03, y: 0.88 },
};

function qlyTextOr(v, fallback) {
  return typeof v === 'string' && v !== '' ? v : fallback;
}

// A finite number (numeric text read as its number) inside [lo, hi], else the fallback.
function qlyRangeOr(v, lo, hi, fallback) {
  const n = qlyNumberOr(v, NaN);
  return Number.isFinite(n) && n >= lo && n <= hi ? n : fallback;
}

// The one checked reading of a title page or completion record: alignment and entrance from
// their lists, blur 0 to 20 px (else 4), delay 0 to 3 s (else 0). Texts stay as written; an
// empty one is drawn with its default by the card.
function qlyCardRecord(rec) {
  const r = rec && typeof rec === 'object' ? rec : {};
  return {
    enabled: r.enabled === true,
    title: typeof r.title === 'string' ? r.title : '',
    description: typeof r.description === 'string' ? r.description : '',
    buttonText: typeof r.buttonText === 'string' ? r.buttonText : '',
    blur: qlyRangeOr(r.blur, 0, 20, 4),
    textAlign: qlyChoiceOr(r.textAlign, QLY_CARD_ALIGNS, 'center'),
    appearDelay: qlyRangeOr(r.appearDelay, 0, 3, 0),
    appearFrom: qlyChoiceOr(r.appearFrom, QLY_CARD_ENTRANCES, 'top'),
  };
}

// The card's markup; texts escaped, alignment checked. `buttonId` may be empty.
function qlyCardHtml(rec, defaults, buttonId) {
  const c = qlyCardRecord(rec);
  return '<div class="tpp-card" style="text-align:' + c.textAlign + '">' +
    '<h2>' + escapeHtml(qlyTextOr(c.title, defaults.title)) + '</h2>' +
    '<p>' + escapeHtml(qlyTextOr(c.description, defaults.description)) + '</p>' +
    '<button type="button"' + (buttonId ? ' id="' + buttonId + '"' : '') + ' class="tpp-btn">' +
    escapeHtml(qlyTextOr(c.buttonText, defaults.buttonText)) + '</button></div>';
}

// The card's entrance: "none" shows it at once; the others move it in from their offset after
// the delay (the card's animation reads the three variables).
function qlyApplyCardAppearance(card, appearFrom, appearDelay) {
  if (!card) return;
  if (appearFrom === 'none') {
    card.style.animation = 'none';
    card.style.opacity = '1';
    return;
  }
  const o = QLY_CARD_OFFSETS[appearFrom] || QLY_CARD_OFFSETS.top;
  card.style.setProperty('--card-appear-x', o[0] + 'px');
  card.style.setProperty('--card-appear-y', o[1] + 'px');
  card.style.setProperty('--card-appear-delay', qlyRangeOr(appearDelay, 0, 3, 0) + 's');
}

// ---- checklist ----

// A link to a step that does not exist leaves an item that is ticked by hand.
function qlyItemLinked(item, stepCount) {
  const n = item ? item.stepIndex : null;
  return typeof n === 'number' && Number.isFinite(n) && n >= 0 && n <= stepCount - 1;
}

// Ids of linked items that n completed steps tick; ticks are only ever added.
function qlyChecklistDue(items, stepCount, n, ticked) {
  return items.filter((it) => qlyItemLinked(it, stepCount) && it.stepIndex < n && !ticked.has(String(it.id)))
    .map((it) => String(it.id));
}

// Where the launcher's top-left corner sits, as fractions of the stage.
function qlyLauncherPoint(cl) {
  const p = cl && cl.launcherPos;
  if (p && typeof p === 'object' && Number.isFinite(p.x) && Number.isFinite(p.y)) return { x: p.x, y: p.y };
  const c = QLY_CHECKLIST_CORNERS[cl && cl.position] || QLY_CHECKLIST_CORNERS['bottom-left'];
  return { x: c.x, y: c.y };
}

// stage and area: screen rectangles {left, top, width, height}; scroll: the area's scroll offsets
// (the launcher lives in the area's scrolled content).
function qlyLauncherPlace(stage, area, p, scroll) {
  const s = scroll || { left: 0, top: 0 };
  return {
    left: Math.round((stage.left - area.left) + p.x * stage.width + s.left),
    top: Math.round((stage.top - area.top) + p.y * stage.height + s.top),
  };
}

// launcher: {left, top, bottom} relative to the area's content; areaW x areaH its client size;
// below: the launcher sits in the lower half of what is seen.
function qlyPanelPlace(launcher, areaW, areaH, panelW, below) {
  const gap = 12;
  const margin = 12;
  const w = panelW > 0 ? panelW : 320;
  const left = Math.round(Math.max(margin, Math.min(launcher.left, areaW - w - margin)));
  if (below) return { left, top: null, bottom: Math.round(areaH - launcher.top + gap) };
  return { left, top: Math.round(launcher.bottom + gap), bottom: null };
}

function qlyChecklistPct(done, total) {
  return total > 0 ? Math.round(done / total * 100) : 0;
}

// Places the launcher on the stage inside its area element and scales it with the stage, never
// below its own size (the scale is a variable, so the sheet's hover lift still composes).
function qlyPlaceChecklistLauncher(launcher, areaEl, stageEl, point, stepViewportW) {
  const area = areaEl.getBoundingClientRect();
  const sr = stageEl && stageEl.getBoundingClientRect();
  const stage = sr && sr.width > 0 ? sr : area;
  const pos = qlyLauncherPlace(stage, area, point, { left: areaEl.scrollLeft, top: areaEl.scrollTop });
  launcher.style.left = pos.left + 'px';
  launcher.style.top = pos.top + 'px';
  const vw = stepViewportW > 0 ? stepViewportW : 1280;
  launcher.style.setProperty('--checklist-scale', String(Math.max(stage.width / vw, 1)));
}

// Opens the panel above a launcher in the lower half of the area, else below it, kept inside.
function qlyPlaceChecklistPanel(panel, launcher, areaEl) {
  const area = areaEl.getBoundingClientRect();
  const lr = launcher.getBoundingClientRect();
  const sx = areaEl.scrollLeft;
  const sy = areaEl.scrollTop;
  const rel = { left: lr.left - area.left + sx, top: lr.top - area.top + sy, bottom: lr.bottom - area.top + sy };
  const below = lr.top - area.top > areaEl.clientHeight / 2;
  const p = qlyPanelPlace(rel, areaEl.clientWidth, areaEl.clientHeight, panel.offsetWidth, below);
  panel.style.left = p.left + 'px';
  panel.style.right = '';
  panel.style.top = p.top === null ? '' : p.top + 'px';
  panel.style.bottom = p.bottom === null ? '' : p.bottom + 'px';
}

const QLY_TICK_SVG = '<svg width="10" height="10" viewBox="0 0 12 12" aria-hidden="true"><path d="M2 6.5L4.8 9L10 3.5" ' +
  'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>';

function qlyChecklistItemsOf(cl) {
  return cl && Array.isArray(cl.items) ? cl.items.filter((it) => it && typeof it === 'object') : [];
}

function qlyChecklistLauncherHtml(cl, done, total) {
  return escapeHtml(qlyTextOr(cl && cl.launcherText, 'Get started')) + ' ' +
    '<span class="demo-checklist-badge">' + done + '/' + total + '</span>';
}

// The panel's markup. opts.editor: the editor's preview (an empty list says how to fill it, an
// empty item reads "Untitled item", the close button takes no focus).
function qlyChecklistPanelHtml(cl, items, ticked, stepCount, opts) {
  const ed = !!(opts && opts.editor);
  const done = items.filter((it) => ticked.has(String(it.id))).length;
  let h = '<div class="demo-checklist-header"><div class="demo-checklist-heading">' +
    '<span class="demo-checklist-title">' + escapeHtml(qlyTextOr(cl.title, 'Getting Started')) + '</span>';
  if (typeof cl.description === 'string' && cl.description !== '') {
    h += '<span class="demo-checklist-desc">' + escapeHtml(cl.description) + '</span>';
  }
  h += '</div><button type="button" class="demo-checklist-close" aria-label="Close"' + (ed ? ' tabindex="-1"' : '') +
    '>\u00d7</button></div>';
  h += '<div class="demo-checklist-progress"><div class="demo-checklist-progress-track">' +
    '<div class="demo-checklist-progress-fill" style="width:' + qlyChecklistPct(done, items.length) + '%"></div></div>' +
    '<span class="demo-checklist-progress-label">' + done + ' of ' + items.length + ' completed</span></div>';
  if (ed && !items.length) {
    h += '<div class="demo-checklist-item-text" style="color:#9ca3af;margin:6px 0">Add items below and they appear here.</div>';
  }
  items.forEach((it) => {
    const on = ticked.has(String(it.id));
    const cls = 'demo-checklist-item' + (on ? ' checked' : '') + (qlyItemLinked(it, stepCount) ? ' linked' : '');
    const empty = typeof it.text !== 'string' || it.text === '';
    const text = ed && empty
      ? '<span class="demo-checklist-item-text" style="font-style:italic;color:#c2c7d0">Untitled item</span>'
      : '<span class="demo-checklist-item-text">' + escapeHtml(it.text) + '</span>';
    h += '<div class="' + cls + '" data-item-id="' + escapeHtml(String(it.id)) + '">' +
      '<span class="demo-checklist-check">' + (on ? QLY_TICK_SVG : '') + '</span>' + text + '</div>';
  });
  return h;
}
