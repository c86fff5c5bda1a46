// What a demo takes into a player page: the payload (steps and asset table as JSON, gzip, base64),
// the Markdown transcript, and the player parameters. The payload is never one page string: its
// JSON travels as chunks into a Blob and through the compressor as a stream, since a long demo's
// JSON can pass what the script engine holds in one string.
// Uses: editor/10-state editor/16-dialogs editor/30-placement editor/75-text-refs editor/76-assets
// Uses: editor/77-project-save

// Inside the page's inline script a "</script>" would end it; "<\/script>" reads back the same.
function escapeScriptClose(json) {
  return json.indexOf('</script>') < 0 ? json : json.split('</script>').join('<\\/script>');
}

function stepsToJsonChunks(stepList) {
  const list = Array.isArray(stepList) ? stepList : [];
  const chunks = ['['];
  list.forEach((s, i) => {
    if (i) chunks.push(',');
    chunks.push(escapeScriptClose(JSON.stringify(s)));
  });
  chunks.push(']');
  return chunks;
}

function assetsToJsonChunks(assets) {
  const table = assets && typeof assets === 'object' ? assets : {};
  const chunks = ['{'];
  Object.keys(table).forEach((k, i) => {
    if (i) chunks.push(',');
    chunks.push(JSON.stringify(k) + ':' + escapeScriptClose(JSON.stringify(table[k])));
  });
  chunks.push('}');
  return chunks;
}

// Bytes to a binary string in slices, so that no single call gets more than 32,768 arguments.
function bytesToBinaryString(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return out;
}

function payloadParts(stepsChunks, assetChunks) {
  const asList = (c) => (Array.isArray(c) ? c : [c]);
  return ['{"steps":'].concat(asList(stepsChunks), [',"assets":'], asList(assetChunks), ['}']);
}

// In the desktop app the native compress_payload does the work (the web view's own gzip stream is
// several times slower); elsewhere the page's CompressionStream.
async function compressPayloadToBase64(stepsChunks, assetChunks) {
  const parts = payloadParts(stepsChunks, assetChunks);
  const shell = desktopShell();
  if (shell) return shell.core.invoke('compress_payload', { parts });
  const stream = new Blob(parts).stream().pipeThrough(new CompressionStream('gzip'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  return btoa(bytesToBinaryString(bytes));
}

// The payload for export_demo or publish_demo. In the desktop app it stays on the native side:
// keep_payload answers a one-use reference that the command takes as "payloadRef" in place of
// params.payloadB64, so tens of megabytes of base64 never cross the bridge back and forth.
// Elsewhere it is the text itself.
// A large payload goes in up to PAYLOAD_PIECES pieces side by side: the app compresses one while the
// next is still crossing, and joins them in order.
const PAYLOAD_PIECES = 4;
const PAYLOAD_PIECE_MIN = 16 * 1024 * 1024;

// The parts cut into `count` runs of about equal length, in order.
function splitPayloadParts(parts, count) {
  let total = 0;
  for (const p of parts) total += p.length;
  const pieces = [];
  let run = [];
  let length = 0;
  let done = 0;
  for (const p of parts) {
    run.push(p);
    length += p.length;
    if (pieces.length < count - 1 && done + length >= (total * (pieces.length + 1)) / count) {
      pieces.push(run);
      done += length;
      run = [];
      length = 0;
    }
  }
  if (run.length || !pieces.length) pieces.push(run);
  return pieces;
}

async function compressPayloadForCommand(stepsChunks, assetChunks) {
  const shell = desktopShell();
  if (!shell) return { payloadB64: await compressPayloadToBase64(stepsChunks, assetChunks), payloadRef: null };
  const parts = payloadParts(stepsChunks, assetChunks);
  let total = 0;
  for (const p of parts) total += p.length;
  const count = Math.min(PAYLOAD_PIECES, Math.floor(total / PAYLOAD_PIECE_MIN));
  let payloadRef;
  if (count < 2) {
    payloadRef = await shell.core.invoke('keep_payload', { parts });
  } else {
    const pieces = await Promise.all(splitPayloadParts(parts, count)
      .map((run) => shell.core.invoke('keep_payload_piece', { parts: run })));
    payloadRef = await shell.core.invoke('join_payload', { pieces });
  }
  if (typeof payloadRef !== 'string' || !payloadRef) throw new Error('The app did not keep the compressed demo.');
  return { payloadB64: '', payloadRef };
}

// The payload kept in the app, written there from the demo document (the steps' copies without
// thumbnails, large texts by reference). Null outside the app or when a text cannot go this way:
// the page's own chunks go then. With `signature` the answer also holds the change signature's two
// accumulators folded over the payload's step and asset chunks.
// `before` runs once the document is built, before it is sent.
async function keepDemoPayload(stepList, signature, before) {
  if (!desktopShell()) return null;
  const out = [];
  for (const s of Array.isArray(stepList) ? stepList : []) {
    const entry = demoDocumentStep(s, false);
    if (!entry) return null;
    out.push(entry);
  }
  if (before) await before();
  const answer = await invokeWithDemoDocument('keep_payload', signature ? { signature: true } : {}, { steps: out });
  const payloadRef = signature ? answer && answer.ref : answer;
  if (typeof payloadRef !== 'string' || !payloadRef) throw new Error('The app did not keep the compressed demo.');
  return Object.assign({}, signature ? answer : {}, { payload: { payloadB64: '', payloadRef } });
}

// The payload for export_demo: kept in the app from the demo document where it can be, else from
// the page's own chunks. Shows "Compressing…" while the compression runs.
async function demoPayloadForCommand(stepList) {
  const compressing = async () => {
    setSavingStage('Compressing…', null);
    await yieldToPaint();
  };
  if (desktopShell()) {
    const kept = await keepDemoPayload(stepList, false, compressing);
    if (kept) return kept.payload;
  }
  const dd = deduplicateStepsForExport(stepList, false);
  const stepChunks = stepsToJsonChunks(dd.steps);
  const assetChunks = assetsToJsonChunks(dd.assets);
  await compressing();
  return compressPayloadForCommand(stepChunks, assetChunks);
}

// A command's arguments with the payload's reference, when it has one.
function withPayloadRef(args, payload) {
  return payload.payloadRef ? Object.assign(args, { payloadRef: payload.payloadRef }) : args;
}

// The first `n` UTF-16 units of a text, one less when the cut would split a surrogate pair.
function cutAtCodePoint(text, n) {
  if (text.length <= n) return text;
  const code = text.charCodeAt(n - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? n - 1 : n);
}

// Markup runs become blanks, white space collapses; the tooltip's bold and underline markers stay.
function cleanTranscriptText(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
}

const recordsSelectChoice = (s) => !!(s && s.selectOpen && Array.isArray(s.selectOpen.options) &&
  typeof s.selectOpen.chosenIndex === 'number');

function describeStepAction(step, nextStep, clean) {
  if (recordsSelectChoice(step)) {
    const opt = clean(step.selectOpen.options[step.selectOpen.chosenIndex]);
    if (opt) return 'Choose: ' + opt;
  }
  // This step only opened the list; the next one says what was chosen.
  if (recordsSelectChoice(nextStep)) return '';
  const text = clean(step && step.targetText);
  if (!text || text.length > 70) return '';
  return 'Click: ' + text;
}

function buildDemoTranscript() {
  const clean = cleanTranscriptText;
  const lines = ['# ' + (clean(projectName) || 'Interactive demo')];
  const tp = titlePage || {};
  if (clean(tp.title)) lines.push(clean(tp.title));
  if (clean(tp.description)) lines.push(clean(tp.description));
  lines.push('A step by step walkthrough, ' + steps.length + ' steps.');
  let lastPage = '';
  steps.forEach((s, i) => {
    const tip = clean(s.tooltip);
    lines.push('## Step ' + (i + 1) + (tip ? ': ' + cutAtCodePoint(tip, 90) : ''));
    if (tip.length > 90) lines.push(tip);
    const page = clean(s.title);
    if (page && page !== lastPage) {
      lines.push('Page: ' + page);
      lastPage = page;
    }
    const action = describeStepAction(s, steps[i + 1], clean);
    if (action) lines.push(action);
  });
  const cs = completionStep || {};
  const doneTitle = clean(cs.title);
  const doneText = clean(cs.description);
  if (doneTitle || doneText) {
    lines.push('## Finished');
    if (doneTitle) lines.push(doneTitle);
    if (doneText) lines.push(doneText);
  }
  return lines.join('\n');
}

// The NavSettings record of the demo. collectNavSettings is its one definition; until that section
// is in the page, the same fields are read here so that a preview or export still shows its buttons.
const asText = (v) => (v === undefined || v === null ? '' : String(v));

// `forExport`: an exported file is never indexable (indexing is a published demo's setting), so it
// carries no transcript and no page of it links an "llms.txt" that is not there.
function buildPlayerParams(payloadB64, forExport) {
  const values = Object.fromEntries(DEMO_RECORD.filter((row) => row.param)
    .map((row) => [row.param, playerParamValue(row)]));
  const indexable = !forExport && values.indexable;
  Object.assign(values, {
    navSettingsJson: escapeScriptClose(JSON.stringify(collectNavSettings())),
    payloadB64,
    indexable,
    transcriptMd: indexable ? buildDemoTranscript() : '',
  });
  return Object.fromEntries(PLAYER_PARAM_FIELDS.map((field) => [field, values[field]]));
}

// The PlayerParams fields in record order, which is also each value's place in the array form.
const PLAYER_PARAM_FIELDS = ['showChrome', 'titlePageJson', 'completionStepJson', 'checklistJson', 'navSettingsJson',
  'navPosition', 'navBackText', 'navNextText', 'fontFamily', 'payloadB64', 'indexable', 'transcriptMd'];

// A row of the demo record as the player receives it: records as JSON safe inside a script.
function playerParamValue(row) {
  const v = row.get();
  if (row.type === 'boolean') return v === true;
  if (row.type === 'record' || row.type === 'checklist') return escapeScriptClose(JSON.stringify(v));
  return asText(v);
}
