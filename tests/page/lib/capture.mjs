// Helpers of the capture page tests: the editor with the fake shell on a paused fake clock, and the
// capture service's "/ping" answered by the test.
import { openEditorPage } from './browser.mjs';

export const T0 = 1_700_000_000_000;
export const PING_URL = 'http://127.0.0.1:47311/ping';
export const HOTKEYS = [
  { accelerator: 'F9', label: 'F9' }, { accelerator: 'F8', label: 'F8' }, { accelerator: 'F6', label: 'F6' },
  { accelerator: 'Ctrl+F9', label: 'Ctrl+F9' }, { accelerator: 'Alt+F9', label: 'Alt+F9' },
  { accelerator: 'ctrl+shift+s', label: 'Ctrl+Shift+S' },
];

// ping: {secs} answers 200 with that "extensionSeenSecsAgo"; {status, body} answers as given;
// {refuse: true} fails the request. Change it through the returned state's `ping`.
export async function openCaptureEditor({ browser, url }, t, { answers = {}, ping = { secs: -1 }, shell = true, storage, viewport } = {}) {
  const state = { ping, requests: 0 };
  // The publish check of the diagnostics finds a reachable service unless a test says otherwise.
  const shellAnswers = shell && { desktop_capture_available: true, capture_hotkey_options: HOTKEYS,
    start_desktop_capture: 'F9', account_credentials: { licenseKey: 'k', fingerprint: 'f', deviceId: 'd' },
    list_demos: { demos: [], count: 0 }, ...answers };
  const page = await openEditorPage({ browser, url }, t, { shell: shellAnswers, storage, viewport, consoleErrors: true,
    ignoreConsole: /^Blocked script execution|Failed to load resource/,
    async prepare(p) {
      await p.clock.install({ time: T0 });
      await p.clock.pauseAt(T0 + 10000); // well ahead of the time spent between the two calls
      // After the fake shell's own default answer, so that this one is asked first.
      await p.route(PING_URL, (route) => {
        state.requests++;
        const q = state.ping;
        if (q.refuse) return route.abort('connectionrefused');
        if ('secs' in q) {
          return route.fulfill({ status: 200, contentType: 'application/json',
            body: JSON.stringify({ status: 'ok', licensed: true, extensionSeenSecsAgo: q.secs }) });
        }
        return route.fulfill({ status: q.status, contentType: 'application/json', body: q.body });
      });
    } });
  return { page, state };
}

export function makeStep(n, extra = {}) {
  return { title: 'S' + n, url: 'https://app.example/' + n, html: '<p>step ' + n + '</p>',
    rect: { x: 10, y: 20, w: 100, h: 30 }, viewport: { w: 800, h: 600 }, ...extra };
}

export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fakeShell.emit(n, p), [name, payload]);
export const emitStep = (page, payload) => emit(page, 'capture-step-received', payload);
export const titles = (page) => page.evaluate(() => steps.map((s) => s.title));
export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
export const shown = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && getComputedStyle(el).display !== 'none';
}, id);

// [what, ping, title, dot offline, store links shown, toolbar colour, tooltip's first line]
export const STATUS_CASES = [
  ['179 s ago', { secs: 179 }, 'Recorder Connected', false, false, 'rgb(37, 99, 235)', '\u2713 Browser extension connected'],
  ['180 s ago', { secs: 180 }, 'Extension Installed', true, false, 'rgb(217, 119, 6)',
    '\u25cf Extension installed, but not running right now'],
  ['never seen', { secs: -1 }, 'Waiting for the Extension', true, true, 'rgb(217, 119, 6)',
    '\u25cf Capture service ready, waiting for the browser extension'],
  ['a body without the field', { status: 200, body: '{"status":"ok"}' }, 'Waiting for the Extension', true, true,
    'rgb(217, 119, 6)', '\u25cf Capture service ready, waiting for the browser extension'],
  ['no server', { refuse: true }, 'Capture Service Not Running', true, true, 'rgb(220, 38, 38)',
    '\u2717 Local capture server not reachable'],
  ['an error status', { status: 500, body: '{}' }, 'Capture Service Not Running', true, true, 'rgb(220, 38, 38)',
    '\u2717 Local capture server not reachable'],
];

export const connectionStatus = (page) => page.evaluate(() => {
  const ind = document.getElementById('connectionStatusIndicator');
  return [document.getElementById('flConnTitle').textContent, flConnDot.classList.contains('offline'),
    document.getElementById('flGetExtRow').style.display !== 'none', getComputedStyle(ind).color, ind.title.split('\n')[0]];
});
