// The demo payload's decoder, part of the player page's boot script. The payload is the base64 of
// one gzip member of {"steps":[...],"assets":{...}}. The inflated text is kept as the pieces the
// decompressor hands out, and one scan of them finds where each step and each asset value lies:
// strings are only searched for their closing quote, so the snapshots' markup costs a few hops per
// attribute instead of a full parse. A step or an asset value is parsed the first time it is read;
// the first step is drawn without the rest of the demo having been parsed or copied. Once every
// value has been parsed the text is let go.

// Feeds the compressed bytes in slices so that the inflated text arrives in pieces, each turned
// into text as it comes and its bytes dropped (read whole, some engines inflate into one buffer
// the size of the demo, held beside its text).
const QLY_INFLATE_SLICE = 1 << 20;

// A large buffer that is no longer needed is given back at once where the engine can detach it,
// instead of waiting for a collection while the next ones are made. Only a view that spans its
// whole buffer is taken for that buffer's owner.
function qlyDropBuffer(view) {
  try {
    const buffer = view.buffer;
    if (view.byteOffset === 0 && view.byteLength === buffer.byteLength && typeof buffer.transfer === 'function') buffer.transfer(0);
  } catch (e) {
    // Left to the collector: slower, never wrong.
    console.warn('demo payload: a buffer is left to the collector', e);
  }
}

// Inflates compressed bytes handed over in pieces and scans the text as it comes. write() takes
// the next bytes; end() says there are no more and resolves with the scan's result (see
// qlyPayloadScanner); abort() gives up. A failure of the decompressor shows at end().
function qlyInflater() {
  const inflate = new DecompressionStream('gzip');
  const writer = inflate.writable.getWriter();
  const reader = inflate.readable.getReader();
  const quiet = () => {};
  const text = new TextDecoder();
  const scan = qlyPayloadScanner();
  let written = 0;
  const result = (async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const piece = text.decode(value, { stream: true });
      qlyDropBuffer(value);
      if (piece) scan.push(piece);
    }
    const tail = text.decode();
    if (tail) scan.push(tail);
    return scan.end();
  })();
  result.catch(quiet);
  return {
    write(bytes) {
      if (!bytes.length) return;
      written += bytes.length;
      writer.write(bytes).catch(quiet);
    },
    end() {
      // An empty stream is no gzip member, though some decompressors take it as one.
      if (!written) writer.abort(new SyntaxError('demo payload: no data')).catch(quiet);
      else writer.close().catch(quiet);
      return result;
    },
    abort(why) {
      writer.abort(why).catch(quiet);
    },
  };
}

// The scan of the payload text, fed piece by piece. end() gives { piece(a, b): text between two
// offsets, whole: the top value's span, steps, assets } where `steps` is a list of spans and
// `assets` a list of [key span, value span]; each is null when the top value is not an object with
// that member as an array (steps) or object (assets), to be read by a full parse instead.
function qlyPayloadScanner() {
  const pieces = [];
  const starts = [];
  let total = 0;
  let inString = false;
  let backslashes = 0; // run of backslashes ending the pieces so far, inside a string
  let stringAt = -1;
  const stack = [];
  let topKey = null; // span of the top object's current key
  let topValue = -1;
  let topDone = false;
  let mode = ''; // 'steps' or 'assets' while inside that member's container
  let itemAt = -1;
  let assetKey = null;
  let expectKey = false;
  let plain = false; // the top value is no object: only its strings and brackets are followed
  const found = { steps: null, assets: null, stepsSpan: null, assetsSpan: null };
  let members = null;
  const fail = (why) => { throw new SyntaxError('demo payload: ' + why); };

  function piece(a, b) {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= a) lo = mid;
      else hi = mid - 1;
    }
    let out = '';
    for (let i = lo; i < pieces.length && starts[i] < b; i++) {
      out += pieces[i].slice(Math.max(0, a - starts[i]), b - starts[i]);
    }
    return out;
  }

  function closeString(end) {
    const depth = stack.length;
    if (depth === 1 && !topKey && topValue < 0) topKey = [stringAt, end];
    else if (depth === 2 && mode === 'assets' && expectKey) {
      assetKey = [stringAt, end];
      expectKey = false;
    }
  }

  function endTopValue(at) {
    if (topValue < 0 || !topKey) fail('member without a value');
    const key = JSON.parse(piece(topKey[0], topKey[1]));
    if (key === 'steps' || key === 'assets') {
      found[key] = members;
      found[key + 'Span'] = [topValue, at];
    }
    members = null;
    topKey = null;
    topValue = -1;
  }

  function push(text) {
    pieces.push(text);
    starts.push(total);
    const n = text.length;
    let i = 0;
    while (i < n) {
      if (inString) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          let k = n - 1;
          while (k >= i && text.charCodeAt(k) === 92) k--;
          backslashes = k < i ? (i === 0 ? backslashes : 0) + n - i : n - 1 - k;
          break;
        }
        let k = q - 1;
        while (k >= 0 && text.charCodeAt(k) === 92) k--;
        const run = (q - 1 - k) + (k < 0 ? backslashes : 0);
        backslashes = 0;
        if (run & 1) {
          i = q + 1;
          continue;
        }
        inString = false;
        closeString(total + q + 1);
        i = q + 1;
        continue;
      }
      const c = text.charCodeAt(i);
      const at = total + i;
      i++;
      if (c === 32 || c === 10 || c === 13 || c === 9) continue;
      if (topDone && !plain) fail('text after the demo');
      const depth = stack.length;
      if (depth === 0 && c !== 123) plain = true;
      if (!plain && depth === 2 && mode === 'steps' && itemAt < 0 && c !== 44 && c !== 93) itemAt = at;
      if (c === 34) {
        inString = true;
        backslashes = 0;
        stringAt = at;
        continue;
      }
      if (c === 123 || c === 91) {
        stack.push(c);
        if (plain) continue;
        if (depth === 1 && topKey && topValue < 0) fail('value before its colon');
        if (depth === 1 && topKey) {
          const key = JSON.parse(piece(topKey[0], topKey[1]));
          if ((key === 'steps' && c === 91) || (key === 'assets' && c === 123)) {
            mode = key;
            members = [];
            itemAt = -1;
            expectKey = c === 123;
          }
        }
        continue;
      }
      if (c === 125 || c === 93) {
        const open = stack.pop();
        if (open !== c - 2) fail('unbalanced brackets');
        if (depth === 1) topDone = true;
        if (plain) continue;
        if (depth === 2 && mode) {
          if (mode === 'steps' && itemAt >= 0) members.push([itemAt, at]);
          else if (mode === 'assets' && assetKey) members.push([assetKey, [itemAt, at]]);
          mode = '';
          itemAt = -1;
          assetKey = null;
        }
        if (depth === 1 && topKey) endTopValue(at);
        continue;
      }
      if (plain) continue;
      if (c === 44) {
        if (depth === 1) endTopValue(at);
        else if (depth === 2 && mode === 'steps') {
          if (itemAt < 0) fail('empty step');
          members.push([itemAt, at]);
          itemAt = -1;
        } else if (depth === 2 && mode === 'assets') {
          if (!assetKey || itemAt < 0) fail('empty asset');
          members.push([assetKey, [itemAt, at]]);
          assetKey = null;
          itemAt = -1;
          expectKey = true;
        }
        continue;
      }
      if (c === 58) {
        if (depth === 1) topValue = at + 1;
        else if (depth === 2 && mode === 'assets') itemAt = at + 1;
        continue;
      }
    }
    total += n;
  }

  function end() {
    if (inString || stack.length) fail('the demo ends early');
    return {
      piece, whole: plain || !topDone ? [0, total] : null,
      steps: found.steps, assets: found.assets, stepsSpan: found.stepsSpan, assetsSpan: found.assetsSpan,
      drop() { pieces.length = 0; starts.length = 0; },
    };
  }

  return { push, end };
}

// The base64 text as bytes, through the typed array's own reader where the engine has one.
function qlyPayloadBytes(b64) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64);
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

// Base64 text given in parts (the text nodes the page's parser makes of it) to the inflater, in
// batches of about QLY_INFLATE_SLICE bytes so the inflated text comes in large pieces; the whole
// base64 never exists as one string. Each batch is cut to a multiple of four characters and the rest
// carried to the next.
function qlyBase64Inflater(inflater = qlyInflater()) {
  // Characters of one slice's bytes, a multiple of four.
  const slice = Math.floor(QLY_INFLATE_SLICE / 3) * 4;
  let batch = '';
  const flush = (last) => {
    const cut = last ? batch.length : batch.length - (batch.length % 4);
    if (!cut) return;
    const bytes = qlyPayloadBytes(batch.slice(0, cut));
    batch = batch.slice(cut);
    inflater.write(bytes);
  };
  return {
    // A long text is cut, so that a browser that hands over the payload as one node still inflates
    // it slice by slice (a whole payload at once comes out whole before any of it is read).
    add(text) {
      let from = 0;
      while (batch.length + text.length - from >= slice) {
        const take = slice - batch.length;
        batch += text.slice(from, from + take);
        from += take;
        flush(false);
      }
      batch += from ? text.slice(from) : text;
    },
    end() {
      flush(true);
      return inflater.end();
    },
    abort(why) {
      inflater.abort(why);
    },
  };
}

// Reads the base64 text of the element `id` while the page's parser is still adding it, so that the
// inflate overlaps the parse: a text node is taken once another follows it (the parser may still
// be growing the last one), the rest once the document is parsed. Resolves with the scan's result.
function qlyStreamPayload(doc, id) {
  return new Promise((resolve, reject) => {
    const sink = qlyBase64Inflater();
    const observers = [];
    let root = null;
    let taken = 0;
    let over = false;
    const watch = (node, callback) => {
      const o = new MutationObserver(callback);
      o.observe(node, { childList: true });
      observers.push(o);
    };
    const stop = () => {
      over = true;
      for (const o of observers) o.disconnect();
    };
    const pump = (final) => {
      if (over) return;
      try {
        if (!root) {
          const el = doc.getElementById(id);
          if (el) {
            root = el.content || el;
            watch(root, () => pump(false));
          }
        }
        if (root) {
          const nodes = root.childNodes;
          for (; taken < nodes.length; taken++) {
            const n = nodes[taken];
            if (!final && !n.nextSibling) break;
            sink.add(n.nodeType === 3 ? n.data : n.textContent);
          }
        }
        if (!final) return;
        stop();
        if (!root) throw new SyntaxError('demo payload: no element');
        sink.end().then(resolve, reject);
      } catch (e) {
        stop();
        sink.abort(e);
        reject(e);
      }
    };
    if (doc.readyState === 'loading') {
      if (doc.body) watch(doc.body, () => pump(false));
      doc.addEventListener('DOMContentLoaded', () => pump(true), { once: true });
      pump(false);
    } else {
      pump(true);
    }
  });
}

// { steps, assets } from a scan's result (qlyInflater, qlyStreamPayload), each value parsed when
// first read. `onError` hears of a value that turns out not to be JSON when it is read; the read
// then throws.
function qlyDemoFromScan(scan, onError) {
  const parse = (span) => JSON.parse(scan.piece(span[0], span[1]));
  if (scan.whole) {
    const data = parse(scan.whole);
    scan.drop();
    return { steps: data.steps || [], assets: data.assets || {} };
  }
  let unread = 0;
  const lazy = (target, key, span) => {
    const settle = (value) => {
      Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
      if (--unread === 0) scan.drop();
    };
    unread++;
    Object.defineProperty(target, key, {
      enumerable: true,
      configurable: true,
      get() {
        let value;
        try {
          value = parse(span);
        } catch (e) {
          if (onError) onError(e);
          throw e;
        }
        settle(value);
        return value;
      },
      set: settle,
    });
  };
  let steps = [];
  if (scan.steps) {
    steps = new Array(scan.steps.length);
    scan.steps.forEach((span, i) => lazy(steps, i, span));
  } else if (scan.stepsSpan) {
    steps = parse(scan.stepsSpan) || [];
  }
  let assets = {};
  if (scan.assets) {
    const spans = new Map();
    for (const [key, value] of scan.assets) spans.set(parse(key), value);
    for (const [key, span] of spans) lazy(assets, key, span);
  } else if (scan.assetsSpan) {
    assets = parse(scan.assetsSpan) || {};
  }
  if (unread === 0) scan.drop();
  return { steps, assets };
}
