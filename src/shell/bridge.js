// The shell's global script object, injected into the main window's top frame before any page
// script. Calls go to the native side as POST requests on the app's own scheme: the body is the JSON
// text of the arguments, the answer's body the JSON text of the result (200) or the error text. A
// large string result (a project's text) comes as the text itself, marked so, and is not parsed.
(() => {
  'use strict';
  if (window.__QUILLORY__) return;
  const IPC = 'quillory://localhost/.qly-ipc/';
  // Kept from before the page's scripts run, so that a page wrapping fetch cannot intercept calls.
  const fetch = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  // A text answer keeps a leading byte order mark, which res.text() would drop.
  const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });

  function invoke(cmd, args) {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return fetch(IPC + encodeURIComponent(String(cmd)), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillory-Ipc': '1' },
      body: body === undefined ? 'null' : body,
      cache: 'no-store',
    }).then(
      (res) => {
        if (res.status === 200 && res.headers.get('X-Quillory-Answer') === 'text')
          return res.arrayBuffer().then((bytes) => utf8.decode(bytes));
        return res.text().then((text) => {
          if (res.status === 200) return parse(text);
          throw text;
        });
      },
      (e) => { throw 'The call could not reach the application: ' + String(e && e.message ? e.message : e); });
  }

  // Native events: the native side hands each payload as JSON text to __QUILLORY_IPC__.emit(name, text);
  // it is parsed here, once for all listeners, and never run as script.
  const listeners = new Set();
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('event.listen needs a handler function');
    const entry = { event: String(event), handler, id: null };
    listeners.add(entry);
    return invoke('plugin:event|listen', { event: entry.event }).then((id) => {
      entry.id = id;
      return () => {
        if (!listeners.delete(entry)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: entry.event, eventId: id });
      };
    }, (e) => { listeners.delete(entry); throw e; });
  }
  function emit(event, text) {
    let payload;
    try {
      payload = parse(text);
    } catch (e) {
      return;
    }
    for (const entry of Array.from(listeners)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id: entry.id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }
  // Files dropped from another program: the web view hands the page no file of its own, so the native
  // side passes the dropped files' contents here just before the drop event, which then carries them.
  let dropped = null;
  function drop(files) {
    dropped = files.map((f) => {
      const bin = atob(f.data);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      const opts = { type: f.type || '' };
      if (typeof f.lastModified === 'number') opts.lastModified = f.lastModified;
      return new File([bytes], f.name, opts);
    });
  }
  // A new drag: whatever an earlier one left undelivered is stale.
  window.addEventListener('dragenter', () => { dropped = null; }, true);
  window.addEventListener('drop', (e) => {
    const files = dropped;
    dropped = null;
    if (!files || !e.dataTransfer) return;
    const list = new DataTransfer();
    for (const f of files) list.items.add(f);
    const types = Object.freeze(Array.from(e.dataTransfer.types).concat(['Files']));
    Object.defineProperty(e.dataTransfer, 'files', { value: list.files, configurable: true });
    Object.defineProperty(e.dataTransfer, 'items', { value: list.items, configurable: true });
    Object.defineProperty(e.dataTransfer, 'types', { value: types, configurable: true });
  }, true);

  Object.defineProperty(window, '__QUILLORY_IPC__', { value: Object.freeze({ emit, drop }), enumerable: false });

  const plugin = (name) => (command, args) => invoke('plugin:' + name + '|' + command, args);
  const fs = plugin('fs');
  const shortcut = plugin('global-shortcut');

  window.__QUILLORY__ = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({
      listen,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    }),
    dialog: Object.freeze({
      open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
      save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
    }),
    // Present like the plug-ins' own script members; the page is granted none of their commands.
    fs: Object.freeze({
      readFile: (path, options) => fs('read_file', { path, options }),
      readTextFile: (path, options) => fs('read_text_file', { path, options }),
      writeFile: (path, data, options) => fs('write_file', { path, data, options }),
      writeTextFile: (path, data, options) => fs('write_text_file', { path, data, options }),
      exists: (path, options) => fs('exists', { path, options }),
      readDir: (path, options) => fs('read_dir', { path, options }),
      mkdir: (path, options) => fs('mkdir', { path, options }),
      remove: (path, options) => fs('remove', { path, options }),
      rename: (oldPath, newPath, options) => fs('rename', { oldPath, newPath, options }),
    }),
    globalShortcut: Object.freeze({
      register: (shortcuts) => shortcut('register', { shortcuts: [].concat(shortcuts) }),
      unregister: (shortcuts) => shortcut('unregister', { shortcuts: [].concat(shortcuts) }),
      unregisterAll: () => shortcut('unregister_all', {}),
      isRegistered: (shortcut_) => shortcut('is_registered', { shortcut: shortcut_ }),
    }),
  });

  // Drag region: a primary press directly on a marked element (not on anything inside it) moves the
  // window; a double press toggles maximise.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-quillory-drag-region')) return;
    if (e.detail === 1) {
      e.preventDefault();
      invoke('plugin:window|start_dragging', {}).catch(() => {});
    } else if (e.detail === 2) {
      e.preventDefault();
      invoke('plugin:window|internal_toggle_maximize', {}).catch(() => {});
    }
  }, true);
})();
