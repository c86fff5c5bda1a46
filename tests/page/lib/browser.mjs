// Shared harness for page tests: serves a folder on loopback and drives Debian's Chromium headless
// through Playwright. A fake shell object can be injected before any page script runs.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { writeDemoDocument } from './demo_writer.mjs';

export const FRONT_OUT = process.env.QLY_FRONT_OUT || path.resolve('build/frontend-out');
export const SOURCE_DIR = process.env.QLY_SOURCE_DIR || path.resolve('.');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css', '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml' };

// Serves `root` (and any extra routes: path -> {body, type} or a handler) on 127.0.0.1.
// Every request path is recorded in `requests`.
export async function serve(root, routes = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const route = routes[url.pathname];
    if (typeof route === 'function') return route(req, res);
    if (route) {
      res.writeHead(200, { 'content-type': route.type || 'text/html; charset=utf-8' });
      return res.end(route.body);
    }
    const file = path.join(root, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, port, requests, close: () => new Promise((r) => server.close(r)) };
}

// Playwright gives each launch a fresh throwaway profile of its own.
// Playwright's own 30 s for a wait is short on a starved machine, where a page can go that long
// between frames; every wait still has its bound, the whole test's timeout above it.
export const WAIT_MS = 120000;

export async function launch() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...a) => {
    const context = await newContext(...a);
    context.setDefaultTimeout(WAIT_MS);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...a) => {
    const page = await newPage(...a);
    page.setDefaultTimeout(WAIT_MS);
    return page;
  };
  return browser;
}

// A stand-in for the desktop shell's global script object, installed before the page's scripts.
// `answers` maps a command name to a value, or to {reject: "message"}. Calls are recorded in
// window.__fakeShell.calls; window.__fakeShell.emit(name, payload) delivers a native event.
// Like the app, the fake keeps large texts under references (window.__fakeShell.putText(text)
// answers one) and writes a demo document that save_qly_file or keep_payload is given: the text
// written is recorded on the call as `written`, a reference it does not hold is refused as the app
// refuses it, and keep_payload {signature: true} answers its value with the signature accumulators.
export async function installFakeShell(page, answers = {}) {
  // The editor pings the capture server on its own: answered as a server whose extension never called.
  await page.route('http://127.0.0.1:47311/ping', (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ status: 'ok', licensed: true, extensionSeenSecsAgo: -1 }) }));
  const init = (answers, writeDemoDocument) => {
    const listeners = {};
    const calls = [];
    const texts = new Map();
    let nextText = 0;
    // The page's own functions, looked up when a document is written (they are the page's globals).
    const pageFns = () => ({ deduplicateStepsForExport, stepsToJsonChunks, assetsToJsonChunks, payloadParts, foldSignature, SIGNATURE_START });
    const invoke = (cmd, args = {}) => {
      const call = { cmd, args };
      calls.push(call);
      let written = null;
      if (args && args.demo && (cmd === 'save_qly_file' || cmd === 'keep_payload')) {
        try {
          written = writeDemoDocument(cmd, args.demo, texts, pageFns());
        } catch (e) {
          return Promise.reject(String(e.message));
        }
        call.written = written.text;
      }
      const a = answers[cmd];
      if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
      // A command the fake carries out itself, set by a test in the page.
      const value = typeof a === 'function' ? Promise.resolve().then(() => a(args, call)) : Promise.resolve(a === undefined ? null : a);
      if (cmd === 'keep_payload' && args && args.signature && written) {
        return value.then((ref) => ({ ref, h1: written.h1, h2: written.h2 }));
      }
      return value;
    };
    window.__fakeShell = {
      calls,
      answers,
      texts,
      putText(text) {
        const ref = 't' + (nextText++).toString(16);
        texts.set(ref, text);
        return ref;
      },
      emit(event, payload) { (listeners[event] || []).forEach((h) => h({ event, payload })); },
    };
    window.__QUILLORY__ = {
      core: { invoke },
      event: { listen: (name, h) => { (listeners[name] ||= []).push(h); return Promise.resolve(() => {}); } },
      dialog: { open: (o) => invoke('plugin:dialog|open', { options: o }), save: (o) => invoke('plugin:dialog|save', { options: o }) },
    };
  };
  await page.addInitScript({ content: '(' + init + ')(' + JSON.stringify(answers) + ', ' + writeDemoDocument + ');' });
}

// For one test file: the built pages served on loopback and a browser, made before its tests and
// closed after them. Pass it as the first argument of openEditorPage.
export function editorPages() {
  const pages = { server: null, browser: null, get url() { return this.server.url; } };
  before(async () => {
    pages.server = await serve(FRONT_OUT);
    pages.browser = await launch();
  });
  after(async () => {
    await pages.browser?.close();
    await pages.server?.close();
  });
  return pages;
}

const BLOCKED_SNAPSHOT_SCRIPT = /^Blocked script execution/;

// The editor page in a new tab, with the fake shell answering `shell` (false: no shell at all).
// Page errors, and with `consoleErrors` console errors other than `ignoreConsole` (by default the
// scripts the sandboxed snapshot frames refuse), fail the test when it ends unless `checkErrors` is
// false; they are kept in `page.pageErrors`. `prepare(page)` runs before the page is loaded.
export async function openEditorPage({ browser, url }, t, {
  viewport = { width: 1400, height: 900 }, context, ownContext = false, shell = {}, storage, clock = false,
  consoleErrors = false, ignoreConsole = BLOCKED_SNAPSHOT_SCRIPT, checkErrors = true, prepare,
} = {}) {
  let page;
  if (ownContext) {
    const ctx = await browser.newContext({ viewport });
    t.after(() => ctx.close());
    page = await ctx.newPage();
  } else {
    page = context ? await context.newPage() : await browser.newPage({ viewport });
    t.after(() => page.close());
  }
  const errors = [];
  page.pageErrors = errors;
  page.on('pageerror', (e) => errors.push(String(e)));
  if (consoleErrors) {
    page.on('console', (m) => {
      if (m.type() === 'error' && !(ignoreConsole && ignoreConsole.test(m.text()))) errors.push(m.text());
    });
  }
  if (clock) await page.clock.install();
  if (storage) await page.addInitScript((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  if (shell) await installFakeShell(page, shell);
  if (prepare) await prepare(page);
  await page.goto(url + '/index.html');
  if (checkErrors) t.after(() => assert.deepEqual(errors, [], 'no page errors'));
  return page;
}

// An init script: the page's pending timeouts, counted so that a test can tell when nothing it
// scheduled is left (window.__pendingTimers()).
export function countTimers() {
  if (window !== window.top) return;
  const pending = new Map();
  const set = window.setTimeout;
  const clear = window.clearTimeout;
  window.setTimeout = function (fn, ms, ...args) {
    const id = set.call(window, (...a) => {
      pending.delete(id);
      if (typeof fn === 'function') fn(...a);
    }, ms, ...args);
    pending.set(id, { ms, fn: String(fn).slice(0, 120) });
    return id;
  };
  window.clearTimeout = function (id) {
    pending.delete(id);
    return clear.call(window, id);
  };
  window.__pendingTimers = () => [...pending.values()];
}
