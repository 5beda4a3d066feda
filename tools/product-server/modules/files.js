'use strict';
// Files: generated content (/gen/<seed>/<size>[/<name>]), the static folder
// data/static (/static/...), files that tests place at any path through the
// control endpoint, and small endpoints for HTTP tests (/echo, /status/<code>,
// /headers, /redirect/<n>).

const fs = require('fs');
const path = require('path');
const http = require('http');
const generator = require('../lib/generator');
const { crc32c } = require('../lib/crc32c');

const TYPES = {
  '.json': 'application/json', '.txt': 'text/plain; charset=utf-8', '.html': 'text/html; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8', '.png': 'image/png', '.svg': 'image/svg+xml', '.webp': 'image/webp',
  '.zip': 'application/zip', '.sh': 'application/x-sh',
};

function typeOf(name) {
  return TYPES[path.extname(name).toLowerCase()] || 'application/octet-stream';
}

function setup(app) {
  const staticDir = path.join(app.dataDir, 'static');
  const overlay = new Map(); // path -> { data, contentType, auth, crc }

  function genPath(seed, size, name = 'file.bin') {
    return `/gen/${encodeURIComponent(seed)}/${size}/${name.split('/').map(encodeURIComponent).join('/')}`;
  }

  function parseGen(p) {
    const m = /^\/gen\/([^/]+)\/([^/]+)(?:\/.*)?$/.exec(p);
    if (!m) return null;
    const size = generator.parseSize(m[2]);
    if (!Number.isFinite(size)) return null;
    let seed;
    try { seed = decodeURIComponent(m[1]); } catch { return null; }
    return { seed, size };
  }

  function serveGenerated(reply, seed, size, headers = {}) {
    return reply.send(200, { 'content-type': 'application/octet-stream', ...headers }, generator.source(seed, size));
  }

  function staticFile(rel) {
    const full = path.resolve(staticDir, rel);
    if (!full.startsWith(staticDir + path.sep)) return null;
    try {
      return fs.statSync(full).isFile() ? full : null;
    } catch {
      return null;
    }
  }

  // What other modules use.
  app.files = {
    /** The path of generated content, e.g. /gen/abc/1048576/file.bin. */
    generatedPath: genPath,
    /** { size, crc32c } of generated content. */
    info: (seed, size) => generator.info(String(seed), size),
    /** Answers with generated content. */
    serveGenerated,
    /** Places a file at `p` (a Buffer or string), optionally behind the session. */
    put: (p, data, { contentType, auth = false } = {}) => {
      const buf = Buffer.isBuffer(data) ? data : Buffer.from(String(data), 'utf8');
      overlay.set(p, { data: buf, contentType: contentType || typeOf(p), auth, crc: crc32c(buf) });
    },
  };

  app.fileInfo((p) => {
    const o = overlay.get(p);
    if (o) return { size: o.data.length, crc32c: o.crc };
    const g = parseGen(p);
    if (g) return generator.info(g.seed, g.size);
    if (p.startsWith('/static/')) {
      const full = staticFile(decodeURIComponent(p.slice('/static/'.length)));
      if (full) {
        const data = fs.readFileSync(full);
        return { size: data.length, crc32c: crc32c(data) };
      }
    }
    return null;
  });

  // Placed files come before every other route, so a test can replace any answer.
  app.route(['GET', 'POST', 'PUT', 'DELETE'], '*', (req, reply) => {
    const o = overlay.get(req.path);
    if (!o) return app.NEXT;
    if (o.auth && !req.session) return app.unauthorised(reply);
    return reply.send(200, { 'content-type': o.contentType }, o.data);
  }, { first: true });

  app.control('PUT', '/files/*', (req, p) => {
    const target = '/' + p['*'];
    app.files.put(target, req.body, {
      contentType: req.query.get('contentType') || undefined,
      auth: ['1', 'true'].includes(req.query.get('auth')),
    });
    const o = overlay.get(target);
    return { path: target, size: o.data.length, crc32c: o.crc };
  });
  app.control('DELETE', '/files/*', (req, p) => { overlay.delete('/' + p['*']); });
  app.control('DELETE', '/files', () => { overlay.clear(); });
  app.control('GET', '/generated', (req) => {
    const seed = req.query.get('seed') || 'seed';
    const size = generator.parseSize(req.query.get('size') || '0');
    if (!Number.isFinite(size)) throw new Error('bad size');
    const p = genPath(seed, size, req.query.get('name') || 'file.bin');
    return { path: p, url: app.base + p, ...generator.info(seed, size) };
  });
  app.onReset(() => overlay.clear());

  app.route('GET', '/gen/*', (req, reply) => {
    const g = parseGen(req.path);
    if (!g) return reply.status(404, 'generated paths are /gen/<seed>/<size>[/<name>]');
    return serveGenerated(reply, g.seed, g.size);
  });

  app.route('GET', '/static/*', (req, reply, p) => {
    const full = staticFile(p['*']);
    if (!full) return reply.status(404);
    return reply.send(200, { 'content-type': typeOf(full) }, fs.readFileSync(full));
  });

  // Echoes the request as JSON: method, path, query, protocol, headers and body.
  app.route(['GET', 'POST', 'PUT', 'DELETE', 'PATCH'], '/echo', (req, reply) => {
    const text = req.body.toString('utf8');
    const utf8 = Buffer.from(text, 'utf8').equals(req.body);
    return reply.json({
      method: req.method, url: req.url, path: req.path, query: Object.fromEntries(req.query),
      protocol: req.httpVersion, headers: req.headers, rawHeaders: req.rawHeaders,
      bodySize: req.body.length, ...(utf8 ? { body: text } : { bodyBase64: req.body.toString('base64') }),
    });
  });

  // /status/404 answers 404 with an error page; /status/204 with nothing.
  app.route(['GET', 'POST'], '/status/:code', (req, reply, p) => {
    const code = Number(p.code);
    if (!Number.isInteger(code) || code < 200 || code > 599) return reply.status(400, 'status 200..599');
    if (code === 200) return reply.text('OK\n');
    return reply.status(code, req.query.get('message') || undefined);
  });

  // /headers?Set-Cookie=x%3D1&Set-Cookie=y%3D2 answers with those header lines (repeats kept).
  app.route('GET', '/headers', (req, reply) => {
    for (const [name, value] of req.query) reply.addHeader(name, value);
    return reply.text('ok\n');
  });

  // /redirect/<n>?to=<path>&status=302: n redirects in a row, then `to` (default /echo).
  app.route(['GET', 'POST'], '/redirect/:n', (req, reply, p) => {
    const n = Number(p.n);
    const status = Number(req.query.get('status') || 302);
    if (!Number.isInteger(n) || n < 1 || !http.STATUS_CODES[status] || status < 300 || status > 399)
      return reply.status(400, 'redirect/<n>, n >= 1, status 3xx');
    const to = req.query.get('to') || '/echo';
    const query = new URLSearchParams(req.query);
    reply.setHeader('x-redirect-hop', String(n));
    return reply.redirect(n > 1 ? `/redirect/${n - 1}?${query}` : to, status);
  });
}

module.exports = { setup };
