// Text and value rules of the player. Author and captured text reaches markup only escaped;
// values that end up in a style are checked first and fall back to their default.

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

// A font family list reduced to the characters such a list needs.
function qlyFontStack(v, fallback) {
  const s = typeof v === 'string' ? v.replace(/[^A-Za-z0-9 ,'"\-_.]/g, '').trim() : '';
  return s || fallback;
}

function safeBrandingLogoRt(value) {
  return qlySafeBrandingLogo(value);
}

function tooltipBrandHtmlRt(src) {
  return src && src.brandingEnabled ? qlyBrandFooter(src, escapeHtmlRt) : '';
}
