// The asset table: large texts that recur from step to step (whole page markup, style sheets, style
// blocks, data URIs, inline SVG) are stored once and replaced in the steps by "@@A" + n + "@@".
// Copies lie megabytes apart, beyond gzip's window, and without this a long demo outgrows what the
// page can hold in one string. The editor's own steps are never changed.
// Uses: shared/15-assets shared/20-values

const WHOLE_BLOB_MIN_SIZE = 5000;
const SHEET_MIN_SIZE = 120;
const STYLE_BODY_MIN_SIZE = 256;
const INLINE_SVG_MIN_SIZE = 300;
const STYLESHEET_SEPARATOR = '/*@@quillory-sheet@@*/';
// The older separator is still read, and rewritten to the current one.
const STYLESHEET_SPLIT_RE = /\/\*@@(?:quillory|tessary)-sheet@@\*\//;

// Every data URI starts with "data:", which indexOf finds many times quicker than the regular
// expression's own scan over megabytes of markup; the expression then runs only where one starts.
// Gives what text.replace with the global form of the expression gives.
const DATA_URI_AT = /data:[^;"')]+;base64,[A-Za-z0-9+/=]+/y;
function replaceDataUris(text, replacer) {
  let at = text.indexOf('data:');
  if (at < 0) return text;
  const out = [];
  let done = 0;
  while (at >= 0) {
    DATA_URI_AT.lastIndex = at;
    const m = DATA_URI_AT.exec(text);
    if (m) {
      out.push(text.slice(done, at), replacer(m[0]));
      done = at + m[0].length;
      at = text.indexOf('data:', done);
    } else {
      at = text.indexOf('data:', at + 1);
    }
  }
  if (!out.length) return text;
  out.push(text.slice(done));
  return out.join('');
}

// True when a text already holds something that reads as an asset token. Such a text cannot go
// through the table: on expansion its literal token would turn into another asset's text.
function holdsAssetToken(text) {
  return typeof text === 'string' && text.indexOf('@@A') >= 0 && /@@A\d+@@/.test(text);
}

function deduplicateStepsForExport(stepsArray, keepThumbnails) {
  const list = Array.isArray(stepsArray) ? stepsArray : [];
  const valueToToken = new Map();
  const table = {};
  let counter = 0;

  const newToken = () => '@@A' + (counter++) + '@@';

  function tokenFor(value) {
    const known = valueToToken.get(value);
    if (known !== undefined) return known;
    const tok = newToken();
    valueToToken.set(value, tok);
    table[tok] = value;
    return tok;
  }

  function dedupeBlob(text, threshold) {
    if (typeof text !== 'string' || text === '') return text;
    const known = valueToToken.get(text);
    if (known !== undefined) return known;
    const scanned = dedupeText(text);
    if (text.length < threshold) return scanned;
    // Created after the scan, so it is numbered after every token found inside the text.
    const tok = newToken();
    valueToToken.set(text, tok);
    table[tok] = scanned;
    return tok;
  }

  function tokeniseStyleBodies(text) {
    if (text.indexOf('style') < 0) return text;
    const body = (m, open, inner, close) =>
      (inner.length >= STYLE_BODY_MIN_SIZE ? open + dedupeBlob(inner, STYLE_BODY_MIN_SIZE) + close : m);
    let out = text.replace(/(<style(?=[\s>])[^>]*>)([\s\S]*?)(<\/style>)/gi, body);
    // Nested documents carry their markup escaped inside srcdoc attributes.
    if (out.indexOf('&lt;style') >= 0) {
      out = out.replace(/(&lt;style(?=[\s&])[\s\S]*?&gt;)([\s\S]*?)(&lt;\/style&gt;)/gi, body);
    }
    return out;
  }

  function dedupeText(text) {
    if (!text) return text;
    let out = tokeniseStyleBodies(text);
    out = replaceDataUris(out, tokenFor);
    out = out.replace(/<svg(?=[^A-Za-z0-9_])[^>]*>[\s\S]*?<\/svg>/gi,
      (m) => (m.length >= INLINE_SVG_MIN_SIZE ? tokenFor(m) : m));
    return out;
  }

  function dedupeStylesheetBundle(css) {
    if (typeof css !== 'string' || css === '') return css;
    const parts = css.split(STYLESHEET_SPLIT_RE);
    if (parts.length === 1) return dedupeBlob(css, WHOLE_BLOB_MIN_SIZE);
    return parts.map((seg) => (seg.trim() === '' ? seg : dedupeBlob(seg, SHEET_MIN_SIZE))).join(STYLESHEET_SEPARATOR);
  }

  const literal = list.some((s) => s && typeof s === 'object' && (holdsAssetToken(s.html) || holdsAssetToken(s.css)));
  const out = list.map((s) => {
    if (!s || typeof s !== 'object') return s;
    const copy = qlyOwnFields(s);
    if (!literal) {
      if ('html' in s) copy.html = dedupeBlob(s.html, WHOLE_BLOB_MIN_SIZE);
      if ('css' in s) copy.css = dedupeStylesheetBundle(s.css);
    }
    if (!keepThumbnails) delete copy.thumbnail;
    return copy;
  });
  return { steps: out, assets: table };
}

// A step's page is most often one token whole. Its first pass gives the table's own string, taken
// as it is rather than copied (hundreds of megabytes in a long demo); the four passes left are
// rehydrateAssets' own, so the text is the same.
const WHOLE_ASSET_TOKEN_RE = /^@@A\d+@@$/;
function rehydrateStepText(text, assets) {
  const has = Object.prototype.hasOwnProperty;
  if (text.length > 32 || !WHOLE_ASSET_TOKEN_RE.test(text) || !has.call(assets, text) || typeof assets[text] !== 'string') {
    return rehydrateAssets(text, assets);
  }
  let out = assets[text];
  for (let pass = 1; pass < 5; pass++) {
    if (out.indexOf('@@A') < 0) break;
    let changed = false;
    out = out.replace(QLY_ASSET_TOKEN_RE, (tok) => {
      if (has.call(assets, tok) && typeof assets[tok] === 'string') {
        if (assets[tok] !== tok) changed = true;
        return assets[tok];
      }
      return tok;
    });
    if (!changed) break;
  }
  return out;
}

// Expands the tokens of steps freshly parsed from a project file, in place.
function rehydrateProjectAssets(stepList, assets) {
  if (!assets || typeof assets !== 'object' || !Array.isArray(stepList) || !stepList.length) return stepList;
  for (const s of stepList) {
    if (!s || typeof s !== 'object') continue;
    if (typeof s.html === 'string') s.html = rehydrateStepText(s.html, assets);
    if (typeof s.css === 'string') s.css = rehydrateStepText(s.css, assets);
  }
  return stepList;
}
