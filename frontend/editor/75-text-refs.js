// Large texts by reference. The app keeps each large text it hands the page (a captured step's
// markup and styles, an opened project's steps) under a short reference; a text that is still
// exactly that text goes back as its reference, so a save or export carries across only what the
// author changed or added. The map is keyed by the text itself: an equal text is by definition the
// one the app holds, and a text changed in any way is simply not found and goes as text.
// Uses: shared/06-report shared/20-values editor/15-shell

const appTextRefs = new Map();

function rememberTextRef(text, ref) {
  if (typeof text === 'string' && typeof ref === 'string' && ref !== '') appTextRefs.set(text, ref);
}

function textRefFor(text) {
  return typeof text === 'string' ? appTextRefs.get(text) : undefined;
}

function clearTextRefs() {
  appTextRefs.clear();
}

// Only the app's copies. An open calls this, and waits for it, before it asks for the new text, so
// that the texts the app keeps from that text are not released with the old ones; the page's map is
// cleared once the open has replaced the demo (a failed open leaves it as it was).
async function forgetAppTexts() {
  if (!isDesktopApp) return;
  try {
    await nativeInvoke('forget_demo_texts', {});
  } catch (err) {
    qlyReportError('Could not release the demo texts', err);
  }
}

// The demo was replaced: its texts are needed on neither side.
function forgetTextRefs() {
  clearTextRefs();
  forgetAppTexts();
}

// A step that arrived from the app names the references of its large texts beside them. They are
// taken off before anything else sees the step, and remembered for the texts as they arrived.
function takeStepTextRefs(step) {
  if (!step || typeof step !== 'object' || !Object.prototype.hasOwnProperty.call(step, 'qlyTextRefs')) return;
  const refs = step.qlyTextRefs;
  delete step.qlyTextRefs;
  if (!refs || typeof refs !== 'object') return;
  rememberTextRef(step.html, refs.html);
  rememberTextRef(step.css, refs.css);
}

// The references of an opened project's steps, asked for once its text has been applied.
// `fileSteps` is the file's own steps array, in file order, with the asset tokens expanded; a
// reference is taken only for a text of the length the app counted.
async function rememberProjectTextRefs(fileSteps) {
  if (!isDesktopApp || !Array.isArray(fileSteps)) return;
  let answer;
  try {
    answer = await nativeInvoke('project_text_refs', {});
  } catch (err) {
    qlyReportError('The opened demo\'s texts will be sent whole', err);
    return;
  }
  const listed = answer && Array.isArray(answer.steps) ? answer.steps : [];
  listed.forEach((entry, i) => {
    const s = fileSteps[i];
    if (!entry || typeof entry !== 'object' || !s || typeof s !== 'object') return;
    for (const k of ['html', 'css']) {
      if (typeof s[k] === 'string' && s[k].length === entry[k + 'Length']) rememberTextRef(s[k], entry[k]);
    }
  });
}

// A text the app's writer cannot take as it is (a lone surrogate has no UTF-8 form).
const textWellFormed = (t) => (typeof t.isWellFormed === 'function' ? t.isWellFormed() : !/[\ud800-\udfff]/.test(t));

// One step as the app's writer takes it: the step's own fields as JSON with each string `html`
// and `css` written as 0 in its place, and the texts beside it. Null when a text cannot go.
function demoDocumentStep(s, keepThumbnails) {
  if (!s || typeof s !== 'object') return { json: JSON.stringify(s) };
  const copy = qlyOwnFields(s);
  const texts = {};
  for (const k of ['html', 'css']) {
    const t = copy[k];
    if (typeof t !== 'string') continue;
    if (textRefFor(t) === undefined && !textWellFormed(t)) return null;
    texts[k] = t;
    copy[k] = 0;
  }
  if (!keepThumbnails) delete copy.thumbnail;
  return Object.assign({ json: JSON.stringify(copy) }, texts);
}

// The same document with each text the app holds given as its reference.
function withTextRefs(demo) {
  const asRef = (t) => {
    const ref = textRefFor(t);
    return ref === undefined ? t : { ref };
  };
  const steps = demo.steps.map((e) => {
    const out = { json: e.json };
    if (e.html !== undefined) out.html = asRef(e.html);
    if (e.css !== undefined) out.css = asRef(e.css);
    return out;
  });
  return Object.assign({}, demo, { steps });
}

const TEXT_NO_LONGER_HELD = 'is no longer held';

// Invokes `cmd` with the demo document, its texts by reference where the app holds them. When the
// app has let go of one, the same request goes once more with every text as text, and the page
// stops offering references the app may no longer hold.
async function invokeWithDemoDocument(cmd, args, demo) {
  try {
    return await nativeInvoke(cmd, Object.assign({}, args, { demo: withTextRefs(demo) }));
  } catch (err) {
    if (!errorText(err).includes(TEXT_NO_LONGER_HELD)) throw err;
    qlyReportError('The app no longer holds some of the demo texts; sending them whole', err);
    clearTextRefs();
    return nativeInvoke(cmd, Object.assign({}, args, { demo }));
  }
}
