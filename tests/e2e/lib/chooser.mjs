// GTK's file chooser (the dialog plug-in's open and save) answered with real key presses (XTest), as
// a user answers it: the dialog's window is found by its title and focused, a path typed, Enter.
//
//   const chooser = fileChooser(xvfb.display, home.dir);
//   await chooser.save('/tmp/x/My demo');        // "Save File": the suggested name replaced
//   await chooser.open('/tmp/x/My demo.qly');    // "Open File": the path typed in the location entry
//   await chooser.cancel('Open File');
//
// Each resolves once the dialog has gone; the caller then waits on what the page does with the answer.
// A path to open inside the app's HOME is typed from "~/": typed through /tmp, the location entry's
// completion of the folder's other entries that share its prefix (other tests' folders) can take the
// keys, and the dialog answers with the folder. Paths are given whole: a Return that the file list
// takes (it takes the focus when its folder has loaded, late on a busy machine) goes down into the
// selected folder, and a name typed after that is found there, not in the folder the dialog opened in.
import { spawn } from 'node:child_process';
import { runProcess, until, during, WAIT_MS } from './app.mjs';

export function fileChooser(display, home) {
  const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: display } });
  const clip = (...args) => runProcess('xclip', ['-selection', 'clipboard', ...args], { env: { DISPLAY: display } });
  const shown = async (title) => (await xdo('search', '--onlyvisible', '--name', `^${title}$`)).stdout.split('\n').filter(Boolean);

  // The mapped window with this title, focused. The page may work a long while before it asks
  // (an export compresses its demo first).
  async function focus(title) {
    const id = await until(async () => (await shown(title))[0], `a "${title}" window`);
    await xdo('windowfocus', '--sync', id);
    return id;
  }

  // What the focused entry of the dialog holds, read back through the clipboard: a marker is put there
  // first, so that a copy the dialog has not made yet is never taken for one it has. '' while the copy
  // has not come.
  async function entryText(id, patience) {
    const marker = `quillory-e2e-${process.pid}-${Date.now()}`;
    await new Promise((resolve, reject) => {
      const put = spawn('xclip', ['-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] });
      put.on('error', reject);
      put.on('exit', resolve); // xclip forks to keep the selection once it has read its input
      put.stdin.end(marker);
    });
    // The selection goes again at once: a completion the chooser inserts late replaces a selection.
    await xdo('key', '--window', id, 'ctrl+a', 'ctrl+c', 'End');
    for (const by = Date.now() + patience; ;) {
      const { stdout } = await clip('-o');
      if (stdout !== marker) return stdout;
      if (Date.now() > by) return '';
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // The chooser is not ready for typing the moment it shows, nor for Enter the moment the last key
  // is typed, and GTK drops what comes too early, as it would for a user. Keys that reach the location
  // entry before the chooser has settled on its first folder are wiped with it; and Open is turned
  // on only once the chooser has looked at the typed path, on a timer of its own after the last key
  // (an Enter before that is ignored); on a starved machine even the Save dialog can miss keys. So, as
  // a user would: Enter again, and if the dialog still stays, type the path again. Each Enter (and
  // each key) starts the chooser's look at the path afresh, which on a starved machine takes seconds:
  // the user waits twice as long each time, so that some look is always let finish. A key can also be
  // lost while the chooser completes inline, so the entry is read back, as a user would look at it,
  // and typed again until it holds the path.
  function answer(title, path, locate) {
    if (!path.startsWith('/')) throw new Error(`a path for the "${title}" dialog is given whole, not as ${path}`);
    if (locate && home && path.startsWith(home + '/')) path = '~' + path.slice(home.length);
    return during(`the "${title}" dialog to take ${path}`, async () => {
      const id = await focus(title);
      const end = Date.now() + WAIT_MS;
      if (locate) await xdo('key', '--window', id, 'ctrl+l');
      for (let pause = 250; ; pause *= 2) {
        await xdo('key', '--window', id, 'ctrl+a');
        await xdo('type', '--window', id, '--delay', '2', path);
        // Whatever stands after the typed path goes: a completion the chooser appended (selected) while
        // it was typed, or the suggested name's extension when the chooser selected its stem only after
        // ctrl+a (the page adds the extension again).
        await xdo('key', '--window', id, 'shift+End');
        await xdo('key', '--window', id, 'Delete');
        // No copy at all (the completion's list can hold the keys) leaves nothing to compare.
        const typed = await entryText(id, pause * 4);
        if (typed !== '' && typed !== path) {
          if (Date.now() > end) throw new Error(`the "${title}" dialog's entry held ${JSON.stringify(typed)}, not ${path}`);
          continue;
        }
        for (let press = 0; press < 2; press++) {
          // With the window named, the key goes by XTest while the dialog has the focus and nowhere
          // else once it has gone: never to the main window.
          await xdo('key', '--window', id, 'Return');
          for (const by = Date.now() + pause; Date.now() < by;) {
            if (!(await shown(title)).includes(id)) return;
            await new Promise((r) => setTimeout(r, 100));
          }
        }
        if (!(await shown(title)).includes(id)) return;
        if (Date.now() > end) throw new Error(`the "${title}" dialog never took the path ${path} (${WAIT_MS / 1000} s)`);
      }
    });
  }

  return {
    focus,
    // "Save File": the suggested name replaced by the path.
    save: (path, title = 'Save File') => answer(title, path, false),
    // "Open File": the path typed in the location entry.
    open: (path, title = 'Open File') => answer(title, path, true),
    async cancel(title) {
      const id = await focus(title);
      await xdo('key', '--window', id, 'Escape');
    },
  };
}
