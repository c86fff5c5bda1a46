// GTK's file chooser (the dialog plug-in's open and save) answered with real key presses (XTest), as
// a user answers it: the dialog's window is found by its title and focused, a path typed, Enter.
//
//   const chooser = fileChooser(xvfb.display);
//   await chooser.save('/tmp/x/My demo');        // "Save File": the suggested name replaced
//   await chooser.open('/tmp/x/My demo.qly');    // "Open File": the path typed in the location entry
//   await chooser.cancel('Open File');
//
// Each resolves once the dialog has gone; the caller then waits on what the page does with the answer.
import { runProcess, until } from './app.mjs';

export function fileChooser(display) {
  const xdo = (...args) => runProcess('xdotool', args, { env: { DISPLAY: display }, timeout: 20000 });
  const shown = async (title) => (await xdo('search', '--onlyvisible', '--name', `^${title}$`)).stdout.split('\n').filter(Boolean);

  // The mapped window with this title, focused. The page may work a long while before it asks
  // (an export compresses its demo first), so the wait is generous.
  async function focus(title, ms = 120000) {
    const id = await until(async () => (await shown(title))[0], `a "${title}" window`, ms);
    await xdo('windowfocus', '--sync', id);
    return id;
  }

  // The chooser is not ready for typing the moment it shows, nor for Enter the moment the last key
  // is typed, and GTK drops what comes too early, as it would for a user. Keys that reach the location
  // entry before the chooser has settled on its first folder are wiped with it; and Open is turned
  // on only once the chooser has looked at the typed path, on a timer of its own after the last key
  // (an Enter before that is ignored); on a starved machine even the Save dialog can miss keys. So, as
  // a user would: Enter again, and if the dialog still stays, type the path again.
  async function answer(title, path, ms, locate) {
    const id = await focus(title);
    const end = Date.now() + ms;
    if (locate) await xdo('key', '--window', id, 'ctrl+l');
    for (;;) {
      await xdo('key', '--window', id, 'ctrl+a');
      await xdo('type', '--window', id, '--delay', '2', path);
      // The chooser may have appended (selected) a completion of its own while the path was typed.
      await xdo('key', '--window', id, 'Delete');
      for (let press = 0; press < 3; press++) {
        // With the window named, the key goes by XTest while the dialog has the focus and nowhere
        // else once it has gone: never to the main window.
        await xdo('key', '--window', id, 'Return');
        for (let i = 0; i < 10; i++) {
          if (!(await shown(title)).includes(id)) return;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
      if (Date.now() > end) throw new Error(`the "${title}" dialog never took the path ${path}`);
    }
  }

  return {
    focus,
    // "Save File": the suggested name replaced by the path.
    save: (path, title = 'Save File', ms = 60000) => answer(title, path, ms, false),
    // "Open File": the path typed in the location entry.
    open: (path, title = 'Open File', ms = 60000) => answer(title, path, ms, true),
    async cancel(title) {
      const id = await focus(title);
      await xdo('key', '--window', id, 'Escape');
    },
  };
}
