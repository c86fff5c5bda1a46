// Placing the target box, the pointer marker and the tooltip card on the stage, and filling the
// card. The card is drawn with the player's markup and classes at exactly the stage scale, so it
// sits in the editor where it will sit in the demo; the demo-wide values it reads are collected
// here too.
// Uses: shared/05-hooks shared/06-report shared/10-text shared/20-values shared/30-modal shared/50-canvas
// Uses: editor/10-state

// The card's height measured at drag start, while a drag moves it (null otherwise).
let cachedTooltipOffsetHeight = null;

// The card was just filled for a step: the panel's pickers show what it shows.
const afterTooltipCardFilled = qlyFlowPoint();

// No minimum size: the box drawn is the rectangle saved.
function positionOverlay(iframe, step, overlay, scale) {
  qlySetBoxStyle(overlay, qlyRectBox(step.rect, scale));
}

function positionPointer(step, overlay, scale) {
  qlySetBoxStyle(overlay, qlyPointerBox(step.clickPoint, step.pointerSize || QLY_POINTER_SIZE, scale));
}

// The demo-wide navigation and branding values the card reads.
function tooltipNavValues() {
  return {
    showProgressBar, showStepCounter, showBackNextButtons,
    backText: tooltipNavBackText, nextText: tooltipNavNextText,
    navBackTextColor, navBackBgColor, navBackBorderColor, navBackFilled,
    navNextTextColor, navNextBgColor, navNextBorderColor, navNextFilled,
    progressBarColor, brandingLogoHeight, brandingTextSize, brandingTextColor,
    navFontSize, counterFontSize,
  };
}

// The one definition of the record the preview, export and publish hand to the player, so the
// three can never disagree about a field. Field order is the order of the record's JSON text.
function collectNavSettings() {
  return {
    showStepCounter,
    showBackNextButtons,
    showProgressBar,
    navBackTextColor,
    navBackBgColor,
    navBackBorderColor,
    navBackFilled,
    navNextTextColor,
    navNextBgColor,
    navNextBorderColor,
    navNextFilled,
    progressBarColor,
    navFontSize,
    counterFontSize,
    scrollSpeed,
    brandingEnabled,
    brandingLogo: safeBrandingLogo(brandingLogo),
    brandingText,
    brandingLogoHeight,
    brandingTextSize,
    brandingTextColor,
  };
}

// The logo travels inside project files: only an image data address is ever written into an
// image source, anything else counts as no logo.
function safeBrandingLogo(value) {
  return qlySafeBrandingLogo(value);
}

function tooltipBrandHtml(s, esc) {
  if (!s || !s.brandingEnabled) return '';
  return qlyBrandFooter(s, esc || escapeHtml);
}

function tooltipBrandMarkup() {
  return tooltipBrandHtml(collectNavSettings(), escapeHtml);
}

// The snapshot element the card is anchored to, or null: a selector that does not parse, a
// frame not loaded yet and a selector that finds nothing all fall through to the next rule.
function tooltipAnchorRect(step, iframe) {
  if (!step.tooltipAnchorSelector || !iframe) return null;
  try {
    const doc = iframe.contentDocument;
    if (!doc) return null;
    const el = doc.querySelector(step.tooltipAnchorSelector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, height: r.height };
  } catch (e) {
    qlyReportError('Finding the tooltip anchor ' + step.tooltipAnchorSelector + ' failed', e);
    return null;
  }
}

function placeTooltipCard(step, tooltipEl, overlay, scale, iframe, h) {
  const p = qlyPlaceTipCard({
    anchor: tooltipAnchorRect(step, iframe), pos: qlyPointOrNull(step.tooltipPos),
    target: qlyInlineBox(overlay), h, s: scale,
  });
  tooltipEl.style.left = p.left + 'px';
  tooltipEl.style.top = p.top + 'px';
  // The zoom preview derives the zoomed place from these, never from a left already zoomed.
  tooltipEl.dataset.baseLeft = String(p.left);
  tooltipEl.dataset.baseTop = String(p.top);
  return p;
}

function showTooltipScaled(tooltipEl, scale) {
  tooltipEl.style.display = 'block';
  // Exactly the stage scale, never floored: a card larger here than in the player would mislead.
  tooltipEl.style.transformOrigin = 'top left';
  tooltipEl.style.transform = 'scale(' + scale + ')';
}

function positionTooltip(step, tooltipEl, overlay, scale, isPointer, iframe) {
  if (!tooltipEl) return;
  if (!step.tooltipEnabled || stepIsModal(step)) {
    tooltipEl.style.display = 'none';
    return;
  }
  showTooltipScaled(tooltipEl, scale);
  const nav = tooltipNavValues();
  tooltipEl.innerHTML = qlyTipCardHtml(step, current, steps.length, nav, tooltipBrandMarkup());
  tooltipEl.className = 'stage-tooltip tt-behavior-' + qlyTipCardBehavior(step.tooltipBehavior);
  for (const [prop, value] of qlyTipCardStyle(step, nav)) tooltipEl.style.setProperty(prop, value);

  afterTooltipCardFilled(step);

  placeTooltipCard(step, tooltipEl, overlay, scale, iframe, tooltipEl.offsetHeight);
}

// Placement alone, once per drag frame: no markup, no properties, no document-wide lookups, and
// the height cached at drag start instead of a forced layout.
function repositionTooltipOnly(step, tooltipEl, overlay, scale, isPointer, iframe) {
  if (!tooltipEl || stepIsModal(step)) return;
  if (!step.tooltipEnabled) {
    tooltipEl.style.display = 'none';
    return;
  }
  showTooltipScaled(tooltipEl, scale);
  const h = cachedTooltipOffsetHeight !== null && cachedTooltipOffsetHeight !== undefined
    ? cachedTooltipOffsetHeight : tooltipEl.offsetHeight;
  placeTooltipCard(step, tooltipEl, overlay, scale, iframe, h);
}
