'use strict';
// The control endpoints every test needs: fault rules, the request log,
// counters, file facts, reset and shutdown. Modules add their own.

function setup(app) {
  app.control('GET', '/health', () => ({ ok: true, base: app.base }));

  app.control('GET', '/rules', () => ({ rules: app.faults.list() }));
  app.control('POST', '/rules', (req) => ({ ids: app.faults.add(req.json()) }));
  app.control('DELETE', '/rules', () => { app.faults.clear(); });
  app.control('DELETE', '/rules/:id', (req, p) => {
    if (!app.faults.remove(Number(p.id))) throw Object.assign(new Error('no such rule'), { status: 404 });
  });

  app.control('GET', '/log', (req) => ({
    entries: app.recorder.log({
      prefix: req.query.get('prefix') || undefined,
      since: Number(req.query.get('since') || 0),
      requestId: req.query.get('requestId') ?? undefined,
    }),
  }));
  app.control('DELETE', '/log', () => { app.recorder.entries = []; });

  app.control('GET', '/counters', () => app.recorder.counters());
  app.control('DELETE', '/counters', () => { app.recorder.reset(); });

  app.control('GET', '/file-info', (req) => {
    const path = req.query.get('path');
    if (!path) throw new Error('path is missing');
    const info = app.infoFor(new URL(path, 'https://stand-in').pathname);
    if (!info) throw Object.assign(new Error('no file at ' + path), { status: 404 });
    return { path, size: info.size, crc32c: info.crc32c >>> 0, crc32cSigned: info.crc32c | 0 };
  });

  app.control('POST', '/reset', () => { app.reset(); });

  app.control('POST', '/shutdown', () => {
    setTimeout(() => app.shutdown(0), 50);
  });
}

module.exports = { setup };
