// A fake demo hosting service on loopback with the endpoints the app calls: it keeps the demos it
// was sent, checks the account headers, and records every request.
//
//   const svc = await startFakeService({ licenseKey: 'lk', fingerprint: 'fp', deviceId: 'dev' });
//   svc.url  svc.demos  svc.requests  await svc.close()
import http from 'node:http';

// The parts of a multipart/form-data body: name -> {filename, data (Buffer)}.
function parseForm(req, body) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(req.headers['content-type'] || '');
  if (!m) return {};
  const boundary = Buffer.from('--' + (m[1] || m[2]));
  const parts = {};
  let at = body.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length + 2; // past the boundary's line end
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const chunk = body.subarray(start, next - 2); // the part ends with a line end before the boundary
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, split).toString('utf8');
    const name = /name="([^"]*)"/.exec(head)?.[1];
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    if (name !== undefined) parts[name] = { filename, data: chunk.subarray(split + 4) };
    at = next;
  }
  return parts;
}

// The names of the files in a zip archive, from its central directory.
export function zipEntries(buf) {
  const names = [];
  const eocd = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (eocd < 0) return names;
  let p = buf.readUInt32LE(eocd + 16);
  const count = buf.readUInt16LE(eocd + 10);
  for (let i = 0; i < count; i++) {
    const nameLen = buf.readUInt16LE(p + 28);
    const extra = buf.readUInt16LE(p + 30);
    const comment = buf.readUInt16LE(p + 32);
    names.push(buf.subarray(p + 46, p + 46 + nameLen).toString('utf8'));
    p += 46 + nameLen + extra + comment;
  }
  return names;
}

export async function startFakeService(account) {
  const demos = new Map(); // demo_id -> {demo_id, name, url, size, published_at, updated_at, zip}
  const requests = [];
  let nextId = 1;
  let base = '';
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const path = new URL(req.url, 'http://x').pathname;
      requests.push({ method: req.method, path, headers: req.headers, size: body.length });
      const send = (obj) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(obj));
      };
      if (req.headers['x-license-key'] !== account.licenseKey || req.headers['x-fingerprint'] !== account.fingerprint ||
          req.headers['x-device-id'] !== account.deviceId) {
        return send({ success: false, error: 'Unknown account', code: 'bad_account' });
      }
      const form = req.method === 'POST' ? parseForm(req, body) : {};
      const field = (n) => (form[n] ? form[n].data.toString('utf8') : undefined);
      const now = new Date().toISOString();
      if (path === '/api/upload.php' && req.method === 'POST') {
        if (!form.demo || form.demo.filename !== 'demo.zip') return send({ success: false, error: 'No demo.zip' });
        let id = field('demo_id');
        const existing = id && demos.get(id);
        if (!existing) id = 'd' + nextId++;
        const demo = existing || { demo_id: id, published_at: now };
        Object.assign(demo, { name: field('name'), url: base + '/' + id + '/', size: form.demo.data.length, updated_at: now,
          zip: form.demo.data });
        demos.set(id, demo);
        return send({ success: true, url: demo.url, demo_id: id });
      }
      if (path === '/api/list_demos.php' && req.method === 'GET') {
        const list = [...demos.values()].map(({ zip, ...d }) => d);
        return send({ success: true, demos: list, count: list.length, max_demos: null });
      }
      if (path === '/api/rename_demo.php' && req.method === 'POST') {
        const d = demos.get(field('demo_id'));
        if (!d) return send({ success: false, error: 'No such demo' });
        d.name = field('name');
        return send({ success: true });
      }
      if (path === '/api/delete_demo.php' && req.method === 'POST') {
        if (!demos.delete(field('demo_id'))) return send({ success: false, error: 'No such demo' });
        return send({ success: true });
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: base, demos, requests,
    uploads: () => requests.filter((r) => r.path === '/api/upload.php'),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
