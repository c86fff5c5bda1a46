// Text and value rules of the player. Author and captured text reaches markup only escaped;
// values that end up in a style are checked first and fall back to their default.
// Uses: shared/10-text shared/30-modal

function escapeHtmlRt(text) {
  return escapeHtml(text);
}

function formatTooltipTextRt(text) {
  return formatTooltipText(text);
}

// A non-empty string, else the fallback (the rule of the modal record).
function qlyStr(v, fallback) {
  return typeof v === 'string' && v !== '' ? v : fallback;
}

function safeBrandingLogoRt(value) {
  return qlySafeBrandingLogo(value);
}

function tooltipBrandHtmlRt(src) {
  return src && src.brandingEnabled ? qlyBrandFooter(src, escapeHtmlRt) : '';
}
