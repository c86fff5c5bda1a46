// A model of the app's writer for the demo document that save_qly_file {demo} and keep_payload
// {demo} take: each text given by reference comes from `texts` (ref to text), each step's JSON gets
// its texts back in their places, and the page's own deduplication and joins make the text the
// page itself would have written. Self-contained, so that the fake shell can carry its source into
// the page; `P` holds the page functions it uses.
//
// Answers { text } for a save, { text, h1, h2 } for a payload (the change signature's accumulators
// over the payload's step and asset chunks). A reference not in `texts` throws the app's message.
export function writeDemoDocument(cmd, demo, texts, P) {
  const expand = (t) => {
    if (typeof t === 'string') return t;
    const ref = t && typeof t === 'object' ? t.ref : undefined;
    if (typeof ref === 'string' && texts.has(ref)) return texts.get(ref);
    throw new Error('The demo text ' + String(ref) + ' is no longer held.');
  };
  const list = demo.steps.map((e) => {
    const s = JSON.parse(e.json);
    if (s && typeof s === 'object') {
      for (const k of ['html', 'css']) {
        if (k in e) {
          if (s[k] !== 0) throw new Error('step member ' + k + ' given beside a JSON that does not hold 0 for it');
          s[k] = expand(e[k]);
        } else if (s[k] === 0) {
          throw new Error('step member ' + k + ' is 0 without a text beside it');
        }
      }
    }
    return s;
  });
  const dd = P.deduplicateStepsForExport(list, true);
  if (cmd === 'save_qly_file') {
    const keys = Object.keys(dd.assets);
    let text = '{"steps":[' + dd.steps.map((s) => JSON.stringify(s)).join(',') + ']';
    if (keys.length) text += ',"assets":{' + keys.map((k) => JSON.stringify(k) + ':' + JSON.stringify(dd.assets[k])).join(',') + '}';
    if (demo.rest.length > 2) text += ',' + demo.rest.slice(1, -1);
    return { text: text + '}' };
  }
  const stepChunks = P.stepsToJsonChunks(dd.steps);
  const assetChunks = P.assetsToJsonChunks(dd.assets);
  const fold = P.foldSignature(P.SIGNATURE_START, [stepChunks.join('') + assetChunks.join('')]);
  return { text: P.payloadParts(stepChunks, assetChunks).join(''), h1: fold.h1, h2: fold.h2 };
}
