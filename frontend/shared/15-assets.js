// Asset tokens: the one expansion rule of the editor (on opening a project) and both player builds
// (lazily, text by text, each time a snapshot is built).

const QLY_ASSET_TOKEN_RE = /@@A\d+@@/g;

// Expands tokens lazily, text by text. Repeated passes because an expanded sheet or page can
// itself hold image and font tokens; the cap ends a table that refers to itself.
function rehydrateAssets(text, assets) {
  if (!text) return text;
  const table = assets;
  const has = Object.prototype.hasOwnProperty;
  for (let pass = 0; pass < 5; pass++) {
    if (text.indexOf('@@A') < 0) break;
    let changed = false;
    text = text.replace(QLY_ASSET_TOKEN_RE, (tok) => {
      if (table && typeof table === 'object' && has.call(table, tok) && typeof table[tok] === 'string') {
        if (table[tok] !== tok) changed = true;
        return table[tok];
      }
      return tok;
    });
    if (!changed) break;
  }
  return text;
}
