// Drawing rules of the step canvas that the editor and the players share: the stage fit, the
// target's box and marker, the spotlight window, the tooltip card's markup, look and placement,
// and the target's entrance. Plain functions over plain values; the DOM work stays with each build.
// Uses: shared/10-text shared/20-values shared/30-modal

const QLY_CHROME_BAR_H = 34;
// Margin kept free around the stage inside the workspace, 8 px on each side.
const QLY_STAGE_MARGIN = 16;
const QLY_STAGE_SCALE_MIN = 0.05;
const QLY_STAGE_SCALE_MAX = 3;
// The card's distance from its target, in stage pixels: it does not scale.
const QLY_TIP_CARD_GAP = 14;
const QLY_APPEAR_SHIFT = 16;
const QLY_POINTER_SIZE = 18;
const QLY_TIP_CARD_BEHAVIORS = ['none', 'pulse', 'soft'];

// The frame bar's caption buttons (minimise, maximise, close), drawn as strokes so that they
// look the same on every system.
const QLY_CHROME_ICONS = [
  '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor"><path d="M0 5.5h10" stroke-width="1"/></svg>',
  '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor"><rect x="0.5" y="0.5" width="9" height="9" stroke-width="1"/></svg>',
  '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor"><path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke-width="1.1"/></svg>',
];

// The captured viewport; a missing or zero size takes the default.
function qlyStepViewport(step) {
  const v = (step && step.viewport) || {};
  return { vw: v.w > 0 ? v.w : 1280, vh: v.h > 0 ? v.h : 800 };
}

// The capture fitted into a free area, never enlarged above its own size.
function qlyStageFitScale(availW, availH, vw, vh) {
  return Math.max(Math.min(availW / vw, availH / vh, 1), QLY_STAGE_SCALE_MIN);
}

// Fit to the workspace, then the canvas zoom.
function qlyStageScale(availW, availH, vw, vh, chromeH, zoom) {
  const fit = qlyStageFitScale(availW - QLY_STAGE_MARGIN, availH - QLY_STAGE_MARGIN - (chromeH || 0), vw, vh);
  const z = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  return { fit, scale: Math.max(QLY_STAGE_SCALE_MIN, Math.min(fit * z, QLY_STAGE_SCALE_MAX)) };
}

// A newly built stage waits attached but out of sight and out of reach (a frame outside the
// document does not reliably fire its load event) until its page is placed; then it takes its
// place in the flow.
const QLY_HELD_LAYER = { position: 'absolute', top: '0', left: '0', opacity: '0', pointerEvents: 'none' };

function qlyHoldStageLayer(el) {
  Object.assign(el.style, QLY_HELD_LAYER);
}

function qlyShowStageLayer(el) {
  for (const k of Object.keys(QLY_HELD_LAYER)) el.style[k] = '';
  el.style.opacity = '1';
}

// The select popup the capture recorded open, drawn as a plain list (the snapshot cannot show a
// native popup): null without options. qlyLayoutSelectPanel sizes it for a stage scale.
const QLY_SELECT_PANEL_MAX_ROWS = 30;

function qlyBuildSelectPanel(so) {
  if (!so || !Array.isArray(so.options) || !so.options.length) return null;
  const panel = document.createElement('div');
  panel.className = 'demo-select-panel';
  panel.style.cssText = 'position:absolute;pointer-events:none;background:#fff;border:1px solid #9e9e9e;' +
    'box-shadow:0 2px 6px rgba(0,0,0,.3);box-sizing:border-box;overflow:hidden;';
  so.options.slice(0, QLY_SELECT_PANEL_MAX_ROWS).forEach((text, i) => {
    const row = document.createElement('div');
    row.textContent = String(text);
    row.style.cssText = 'white-space:nowrap;overflow:hidden;text-overflow:ellipsis;box-sizing:border-box;';
    if (i === so.chosenIndex) {
      row.style.background = '#0b57d0';
      row.style.color = '#fff';
    } else {
      row.style.color = '#1a1a1a';
    }
    panel.appendChild(row);
  });
  return panel;
}

function qlyLayoutSelectPanel(panel, so, s) {
  const n = (v) => (Number.isFinite(v) ? v : 0);
  panel.style.left = n(so.x) * s + 'px';
  panel.style.top = n(so.y) * s + 'px';
  panel.style.width = n(so.w) * s + 'px';
  const rowH = (so.rowH > 0 ? so.rowH : 22) * s;
  const fontPx = Math.max(9, Math.round((so.fontPx > 0 ? so.fontPx : 13) * s));
  panel.style.fontFamily = qlyFontStack(so.fontFamily, "'Segoe UI', Arial, sans-serif");
  Array.from(panel.children).forEach((row) => {
    row.style.height = rowH + 'px';
    row.style.lineHeight = rowH + 'px';
    row.style.paddingLeft = (8 * s) + 'px';
    row.style.fontSize = fontPx + 'px';
  });
}

// The target box in stage pixels.
function qlyRectBox(rect, s) {
  const r = rect || {};
  return { left: (r.x || 0) * s, top: (r.y || 0) * s, width: (r.w || 0) * s, height: (r.h || 0) * s };
}

// The pointer marker in stage pixels, centred on the scaled click point.
function qlyPointerBox(clickPoint, size, s) {
  const d = (size > 0 ? size : QLY_POINTER_SIZE) * s;
  const p = clickPoint || { x: 0, y: 0 };
  return { left: p.x * s - d / 2, top: p.y * s - d / 2, width: d, height: d };
}

// The target element: a pointer marker or a box, with its style class, look and colour. cls names
// each build's classes ({pointer, box, boxStyle: the box style when the step names none});
// hidden keeps it placed but not shown.
function qlyBuildTargetEl(step, isPointer, cls, hidden) {
  const el = document.createElement('div');
  if (isPointer) {
    el.className = cls.pointer + ' pstyle-' + qlyClassPart(step.pointerStyle, 'pulse');
    qlyAppendPointerParts(el);
  } else {
    el.className = cls.box + ' style-' + qlyClassPart(step.style, cls.boxStyle);
    for (const [prop, value] of qlyTargetBoxLook(step)) el.style.setProperty(prop, value);
  }
  el.style.setProperty('--c', qlyTargetColor(step));
  if (hidden) el.style.display = 'none';
  return el;
}

// The pointer marker's inner parts; the pointer style class decides which of them show.
function qlyAppendPointerParts(el) {
  ['ring', 'sonar-ring1', 'sonar-ring2', 'dot'].forEach((k) => {
    const c = document.createElement('div');
    c.className = k;
    el.appendChild(c);
  });
}

function qlyTargetColor(step) {
  return qlyColorOr(step.color, '#2563eb');
}

// The corner radius of a target box, drawn alike by the editor and the players.
function boxRadiusToCss(val) {
  if (val === 'sharp') return '2px';
  if (val === 'pill') return '999px';
  return '10px';
}

// A target box's look as [property, value] pairs: corner radius, outline thickness and the
// radiate ring's scale. The style class and the colour stay with each build's stylesheet.
function qlyTargetBoxLook(step) {
  const radius = boxRadiusToCss(step.targetBoxRadius);
  const th = qlyLenientNum(step.boxThickness);
  const rd = qlyLenientNum(step.boxRadiateDistance);
  return [
    ['--box-radius', radius],
    ['--box-thickness', (Number.isFinite(th) ? th : 2) + 'px'],
    ['--box-radiate-scale', String(Number.isFinite(rd) ? rd : 1.35)],
  ];
}

// Spotlight strengths: the opacity of the dimming painted around the target.
const BACKDROP_ALPHA = { light: 0.25, medium: 0.45, heavy: 0.65 };

// Left, top, width and height of an element's inline geometry; unset reads as 0.
function qlyInlineBox(el) {
  const n = (v) => parseFloat(v) || 0;
  const st = (el && el.style) || {};
  return { left: n(st.left), top: n(st.top), width: n(st.width), height: n(st.height) };
}

function qlySetBoxStyle(el, box) {
  el.style.left = box.left + 'px';
  el.style.top = box.top + 'px';
  el.style.width = box.width + 'px';
  el.style.height = box.height + 'px';
}

// The spotlight's window around the target box (stage pixels): a circle around a pointer.
function qlyBackdropBox(box, isPointer, s) {
  const pad = (isPointer ? 22 : 6) * s;
  return { left: box.left - pad, top: box.top - pad, width: box.width + 2 * pad, height: box.height + 2 * pad };
}

function qlyBackdropShadow(alpha) {
  return '0 0 0 20000px rgba(17,24,39,' + alpha + ')';
}

// The spotlight darkens everything around its window: round around a pointer.
function qlyStyleBackdrop(el, alpha, isPointer) {
  el.style.boxShadow = qlyBackdropShadow(alpha);
  el.style.borderRadius = isPointer ? '50%' : '10px';
}

// Above the box with the left edges aligned; below it when above would leave the stage's top.
// Box and card height in stage pixels.
function qlyCardAboveOrBelow(box, cardH) {
  const above = box.top - cardH - QLY_TIP_CARD_GAP;
  return { left: box.left, top: above < 0 ? box.top + box.height + QLY_TIP_CARD_GAP : above };
}

// The card's place, first rule that applies: an anchor element's box (captured px), the
// hand-placed corner (captured px, moved by an optional drift and back by an optional scroll
// delta), else beside the target (stage px). h is the card's unscaled height, s the stage scale.
function qlyPlaceTipCard(o) {
  const s = o.s;
  if (o.anchor) {
    const a = o.anchor;
    const p = qlyCardAboveOrBelow({ left: a.left * s, top: a.top * s, height: a.height * s }, o.h * s);
    return { left: p.left, top: p.top, rule: 'anchor' };
  }
  if (o.pos) {
    const dx = (o.drift && o.drift.x) || 0;
    const dy = (o.drift && o.drift.y) || 0;
    const mx = (o.delta && o.delta.x) || 0;
    const my = (o.delta && o.delta.y) || 0;
    return { left: (o.pos.x + dx - mx) * s, top: (o.pos.y + dy - my) * s, rule: 'placed' };
  }
  const t = o.target || { left: 0, top: 0, height: 0 };
  const p = qlyCardAboveOrBelow({ left: t.left || 0, top: t.top || 0, height: t.height || 0 }, o.h * s);
  return { left: p.left, top: p.top, rule: 'target' };
}

function qlyTipCardBehavior(v) {
  return qlyChoiceOr(qlyTooltipBehaviorOf(v), QLY_TIP_CARD_BEHAVIORS, 'none');
}

// The card's inner markup. nav: showProgressBar, showStepCounter, showBackNextButtons, backText,
// nextText; brandHtml is the finished branding footer (or empty). Back and Next are inert here:
// a build that plays the demo wires them itself.
function qlyTipCardHtml(step, index, total, nav, brandHtml) {
  let h = '';
  if (nav.showProgressBar) h += qlyProgressHtml(index, total);
  h += '<div class="tt-text">' + formatTooltipText(step.tooltip) + '</div>';
  if (nav.showStepCounter || nav.showBackNextButtons) {
    const back = nav.showBackNextButtons
      ? '<button type="button" class="tt-nav-back"' + (index === 0 ? ' style="visibility:hidden" aria-hidden="true" tabindex="-1"' : '') + '>' +
        escapeHtml(nav.backText) + '</button>'
      : '<span></span>';
    const count = '<span class="tt-nav-count">' + (nav.showStepCounter ? qlyStepCount(index, total) : '') + '</span>';
    const next = nav.showBackNextButtons
      ? '<button type="button" class="tt-nav-next">' + escapeHtml(nav.nextText) + '</button>'
      : '<span></span>';
    h += '<div class="tt-nav">' + back + count + next + '</div>';
  }
  h += brandHtml || '';
  const arrow = qlyChoiceOr(step.tooltipArrow, ['n', 's', 'e', 'w'], 'none');
  if (arrow !== 'none') {
    const al = qlyChoiceOr(step.tooltipArrowAlign, ['start', 'end'], 'center');
    h += '<span class="tt-arrow-shape tt-arrow-' + arrow + (al !== 'center' ? ' tt-at-' + al : '') + '"></span>';
  }
  return h;
}

// A size in px read leniently ("16px" is 16); not a positive number takes the fallback.
function qlyPositiveOr(v, fallback) {
  const n = qlyLenientNum(v);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

function qlyTipRadiateScale(step) {
  const rd = qlyLenientNum(step.tooltipRadiateDistance);
  return String(Number.isFinite(rd) ? rd : 1.9);
}

// The card's per-step look as [property, value] pairs, custom properties first. nav holds the
// demo-wide colours, branding sizes and font sizes; each value is checked for its place. Back is
// filled only when asked, Next unless refused: the defaults of demos saved before either existed.
function qlyTipCardStyle(step, nav) {
  const bg = qlyColorOr(step.tooltipBg, '#ffffff');
  const border = qlyColorOr(step.tooltipBorder, '#e5e7eb');
  const demoNavFont = qlyPositiveOr(nav.navFontSize, 15);
  const navFont = qlyPositiveOr(step.navFontSize, demoNavFont);
  const counterFont = qlyPositiveOr(step.counterFontSize, qlyPositiveOr(nav.counterFontSize, demoNavFont));
  return [
    ['--nav-back-text', qlyColorOr(nav.navBackTextColor, '#1f2937')],
    ['--nav-back-bg', nav.navBackFilled === true ? qlyColorOr(nav.navBackBgColor, '#ffffff') : 'transparent'],
    ['--nav-back-border', qlyColorOr(nav.navBackBorderColor, '#d8dce2')],
    ['--nav-next-text', qlyColorOr(nav.navNextTextColor, '#ffffff')],
    ['--nav-next-bg', nav.navNextFilled === false ? 'transparent' : qlyColorOr(nav.navNextBgColor, '#2563eb')],
    ['--nav-next-border', qlyColorOr(nav.navNextBorderColor, '#2563eb')],
    ['--progress-color', qlyColorOr(nav.progressBarColor, '#2563eb')],
    ['--brand-logo-height', qlyPositiveOr(nav.brandingLogoHeight, 28) + 'px'],
    ['--brand-text-size', qlyPositiveOr(nav.brandingTextSize, 13) + 'px'],
    ['--brand-text-color', qlyColorOr(nav.brandingTextColor, 'inherit')],
    ['--tip-bg', bg],
    ['--tip-border', border],
    ['--tip-glow', qlyColorOr(step.tooltipGlowColor, '#2563eb')],
    ['--radiate-scale', qlyTipRadiateScale(step)],
    ['--nav-font-size', navFont + 'px'],
    ['--counter-font-size', counterFont + 'px'],
    ['background', bg],
    ['border', '1px solid ' + border],
    ['color', qlyColorOr(step.tooltipTextColor, '#1f2937')],
    ['font-size', qlyPositiveOr(step.tooltipFontSize, 15) + 'px'],
    ['text-align', qlyChoiceOr(step.tooltipAlign, ['left', 'center', 'right'], 'left')],
  ];
}

// Where the target waits before its entrance: 16 px off the chosen side, none for a fade.
function qlyTargetAppearOffset(from) {
  const S = QLY_APPEAR_SHIFT;
  const o = { top: [0, -S], bottom: [0, S], left: [-S, 0], right: [S, 0] }[from];
  return o || [0, 0];
}

// The target's entrance: with a delay or a side it fades in from that side once the delay has
// passed; without either it simply shows.
function qlyRunTargetEntrance(target, step) {
  target.classList.remove('target-appear-pending', 'target-appear-active');
  const delay = qlyLenientNum(step.targetAppearDelay);
  const d = Number.isFinite(delay) ? delay : 0;
  const from = step.targetAppearFrom === undefined || step.targetAppearFrom === null ? 'none' : step.targetAppearFrom;
  if (!(d > 0 || from !== 'none')) return;
  const o = qlyTargetAppearOffset(from);
  target.style.setProperty('--appear-offset-x', o[0] + 'px');
  target.style.setProperty('--appear-offset-y', o[1] + 'px');
  target.classList.add('target-appear-pending');
  requestAnimationFrame(() => target.classList.add('target-appear-active'));
  setTimeout(() => target.classList.remove('target-appear-pending'), Math.max(0, d) * 1000);
}
