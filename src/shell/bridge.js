// The shell's global script object, injected into the main window's top frame before any page
// script. Calls go to the native side as POST requests on the app's own scheme: the body is the JSON
// text of the arguments, the answer's body the JSON text of the result (200) or the error text. A
// large string result (a project's text) comes as the text itself, marked so, and is not parsed.
// One large body crosses the web view's processes slowly (an answer most of all) and several at once
// arrive sooner, so a large body travels as parts of PART bytes, IN_FLIGHT requests at a time: a call's
// parts, then a commit on which the command runs only if every part arrived; a large answer is kept
// by the shell and taken whole through the app's web process module, or read back the same way
// where the module is not loaded.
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
  const encoder = new TextEncoder();
  const Bytes = Uint8Array;
  const random = crypto.getRandomValues.bind(crypto);
  const PART = 4 << 20;
  const IN_FLIGHT = 8;
  // Set by the app's web process module where it is loaded: takes a kept answer whole (see readAnswer).
  const takeWhole = typeof window.__qlyTakeAnswer === 'function' ? window.__qlyTakeAnswer : null;
  delete window.__qlyTakeAnswer;

  function post(cmd, headers, body) {
    headers['X-Quillory-Ipc'] = '1';
    return fetch(IPC + encodeURIComponent(String(cmd)), { method: 'POST', headers, body, cache: 'no-store' });
  }
  // Runs task(0) .. task(count - 1), IN_FLIGHT at a time; rejects with the first failure.
  function lanes(count, task) {
    let next = 0;
    let failed = false;
    const lane = async () => {
      while (next < count && !failed) {
        const i = next++;
        try {
          await task(i);
        } catch (e) {
          failed = true;
          throw e;
        }
      }
    };
    return Promise.all(Array.from({ length: Math.min(IN_FLIGHT, count) }, lane));
  }
  const reason = (e) => String(e && e.message ? e.message : e);
  const partId = () => Array.from(random(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');

  // A large call: its parts, then the commit, whose response is the call's answer.
  async function sendParts(cmd, bytes) {
    const id = partId();
    const count = Math.ceil(bytes.length / PART);
    try {
      await lanes(count, async (i) => {
        const res = await post(cmd, { 'X-Quillory-Part': id + ' ' + i + ' ' + count }, bytes.subarray(i * PART, (i + 1) * PART));
        if (res.status !== 200) throw await res.text();
      });
    } catch (e) {
      post(cmd, { 'X-Quillory-Abort': id }, '').catch(() => {});
      throw e;
    }
    return post(cmd, { 'X-Quillory-Commit': id + ' ' + count }, '');
  }

  // A large answer's bytes: "<id> <count> <total> <part size>" names its parts.
  async function readParts(cmd, header) {
    const [id, count, total, size] = header.split(' ');
    const n = Number(count);
    const out = new Uint8Array(Number(total));
    const step = Number(size);
    try {
      await lanes(n, async (i) => {
        const res = await post(cmd, { 'X-Quillory-Read': id + ' ' + i }, '');
        if (res.status !== 200) throw await res.text();
        const bytes = new Uint8Array(await res.arrayBuffer());
        if (bytes.length !== Math.min(step, out.length - i * step)) throw 'a part arrived incomplete';
        out.set(bytes, i * step);
      });
    } catch (e) {
      post(cmd, { 'X-Quillory-Abort': id }, '').catch(() => {});
      throw 'The answer could not be read from the application: ' + reason(e);
    }
    return out;
  }

  // A kept answer's text: taken whole where the module is there (a response body of the scheme
  // reaches the page 8 KB at a time), already a string unless it is not UTF-8; else read in parts.
  function readAnswer(cmd, header) {
    const inParts = () => readParts(cmd, header).then((bytes) => utf8.decode(bytes));
    if (!takeWhole) return inParts();
    return new Promise((resolve) => takeWhole(header.split(' ')[0], resolve)).then((got) =>
      (typeof got === 'string' ? got : got instanceof Bytes ? utf8.decode(got) : inParts()));
  }

  function invoke(cmd, args) {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (body === undefined) body = 'null';
    // A body of more than PART characters has more than PART bytes.
    const sent = body.length > PART ? sendParts(cmd, encoder.encode(body))
      : post(cmd, { 'Content-Type': 'application/json' }, body);
    return sent.then(
      (res) => {
        const parts = res.status === 200 ? res.headers.get('X-Quillory-Parts') : null;
        if (parts) {
          const text = res.headers.get('X-Quillory-Answer') === 'text';
          return readAnswer(cmd, parts).then((got) => (text ? got : parse(got)));
        }
        if (res.status === 200 && res.headers.get('X-Quillory-Answer') === 'text')
          return res.arrayBuffer().then((bytes) => utf8.decode(bytes));
        return res.text().then((text) => {
          if (res.status === 200) return parse(text);
          throw text;
        });
      },
      (e) => { throw 'The call could not reach the application: ' + reason(e); });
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
  // Answers how many listeners were handed the event (the shell asks whether the page took it).
  function emit(event, text) {
    let payload;
    try {
      payload = parse(text);
    } catch (e) {
      return 0;
    }
    let handed = 0;
    for (const entry of Array.from(listeners)) {
      if (entry.event !== event) continue;
      handed++;
      try {
        entry.handler({ event, id: entry.id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
    return handed;
  }
  // Files dropped from another program at (x, y) in the window: the native side reads them and hands
  // them to the page here, as a drop event on the element under that point, since the web view gives
  // the page no file of its own and can lose the drop on a busy machine.
  function drop(files, x, y) {
    const list = new DataTransfer();
    for (const f of files) {
      const bin = atob(f.data);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      const opts = { type: f.type || '' };
      if (typeof f.lastModified === 'number') opts.lastModified = f.lastModified;
      list.items.add(new File([bytes], f.name, opts));
    }
    const target = document.elementFromPoint(x, y) || document.body || window;
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: list, clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true }));
  }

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
