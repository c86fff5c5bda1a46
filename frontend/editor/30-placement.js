// Placing the target box, the pointer marker and the tooltip card on the stage, and filling the
// card. The card is drawn with the player's markup and classes at exactly the stage scale, so it
// sits in the editor where it will sit in the demo.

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

  const arrow = step.tooltipArrow || 'none';
  const align = step.tooltipArrowAlign || 'center';
  syncArrowPickerUi(arrow, align);
  const textAlign = step.tooltipAlign || 'left';
  document.querySelectorAll('.align-opt:not([data-target])').forEach((b) => {
    b.classList.toggle('active', b.dataset.align === textAlign);
  });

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
