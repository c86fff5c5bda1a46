// The snapshot reset's visible effect in the real app (WebKitGTK under Xvfb): one fixture whose
// pseudo-elements and elements animate and transition, loaded into a stage-sized frame with the
// editor's document, with the reset's rules on every pseudo-element, and with no reset at all.
// The first two screenshots must be the same picture; the third shows that the fixture tells.
//   node bench/editor_canvas/reset_screens.mjs [path/to/quillory] [--out DIR]
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, makeHome, launchApp, APP } from '../../tests/e2e/lib/app.mjs';
import { PSEUDO_MOTION_STEP } from '../../tests/fixtures/canvas/pseudo_motion.mjs';

const argv = process.argv.slice(2);
const binary = argv[0] && !argv[0].startsWith('--') ? argv[0] : APP;
const oi = argv.indexOf('--out');
const out = oi >= 0 ? argv[oi + 1] : null;

const xvfb = await startXvfb({ width: 1400, height: 900 });
const home = makeHome();
const app = await launchApp({ xvfb, home, binary });
try {
  const shots = {};
  // The first document a frame shows draws its text a shade apart (one level of one channel):
  // a first load warms up and is left out.
  for (const kind of ['universal warm-up', 'editor', 'universal', 'none']) {
    await app.runAsync(`
      const [step, kind] = arguments;
      let f = document.getElementById('qlyResetShot');
      if (!f) {
        f = document.createElement('iframe');
        f.id = 'qlyResetShot';
        f.setAttribute('sandbox', 'allow-same-origin');
        f.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;z-index:2147483647;background:#fff';
        document.body.appendChild(f);
      }
      const doc = kind === 'editor' ? buildSrcdoc(step)
        : kind.startsWith('universal') ? qlySnapshotDocument(step, QLY_SNAPSHOT_CSP)
        : qlySnapshotDocument(step, QLY_SNAPSHOT_CSP, undefined, () => '');
      await new Promise((r) => { f.onload = r; f.srcdoc = doc; });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`, PSEUDO_MOTION_STEP, kind);
    shots[kind] = await app.driver.takeScreenshot();
    if (out && !kind.endsWith('warm-up')) fs.writeFileSync(path.join(out, `reset-${kind.replace(' ', '-')}.png`), Buffer.from(shots[kind], 'base64'));
  }
  const sheet = await app.run('const d = buildSrcdoc(arguments[0]); return d.slice(d.indexOf("<style>") + 7, d.indexOf("@keyframes"));', PSEUDO_MOTION_STEP);
  console.log('editor reset sheet for the fixture:', sheet);
  // Pixels are compared in the page: the PNG bytes may differ for the same picture.
  const diff = (a, b) => app.runAsync(`
    const img = (b64) => new Promise((r, j) => { const i = new Image(); i.onload = () => r(i); i.onerror = j; i.src = 'data:image/png;base64,' + b64; });
    const [a, b] = await Promise.all([img(arguments[0]), img(arguments[1])]);
    if (a.width !== b.width || a.height !== b.height) return 'sizes differ';
    const px = (i) => { const c = document.createElement('canvas'); c.width = i.width; c.height = i.height; const g = c.getContext('2d'); g.drawImage(i, 0, 0); return g.getImageData(0, 0, i.width, i.height).data; };
    const pa = px(a), pb = px(b);
    let n = 0;
    let box = null;
    for (let k = 0; k < pa.length; k += 4) {
      if (pa[k] === pb[k] && pa[k + 1] === pb[k + 1] && pa[k + 2] === pb[k + 2]) continue;
      n++;
      const x = (k / 4) % a.width, y = Math.floor(k / 4 / a.width);
      box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y];
    }
    return n + ' of ' + (a.width * a.height) + ' pixels differ' + (box ? ' within x ' + box[0] + '-' + box[2] + ', y ' + box[1] + '-' + box[3] : '');`, a, b);
  console.log('editor document vs rules on every pseudo-element:', await diff(shots.editor, shots.universal));
  console.log('editor document vs no reset (the fixture must tell):', await diff(shots.editor, shots.none));
} finally {
  await app.stop();
  home.remove();
  await xvfb.stop();
}
