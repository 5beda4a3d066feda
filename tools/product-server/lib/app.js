'use strict';
// The server core: the HTTPS server (HTTP/2 with HTTP/1.1 fallback, one
// port), the loopback control server, routing, the request log, counters
// and fault rules. Endpoint modules (modules/*.js) register their routes
// and control endpoints on the App; see README.md.

const http = require('http');
const http2 = require('http2');
const { Recorder } = require('./recorder');
const { Faults } = require('./faults');
const { Reply } = require('./reply');
const { H1Transport, H2Transport } = require('./transport');

const MAX_BODY = 64 * 1024 * 1024;
// Large flow-control windows, so that loopback transfers are not held back
// by the default 64 KiB windows.
const WINDOW = 32 * 1024 * 1024;
const SESSION_WINDOW = 1024 * 1024 * 1024;
const LIMITLESS = 2 ** 30;

/** Compiles "/login/:app/", "/gen/:seed/:size/*" or "*" into a matcher. */
function compile(pattern) {
  if (pattern instanceof RegExp) return (path) => {
    const m = pattern.exec(path);
    return m ? { ...(m.groups || {}), _match: m } : null;
  };
  if (pattern === '*') return (path) => ({ '*': path });
  const names = [];
  let source = '';
  const parts = pattern.split('/');
  parts.forEach((part, i) => {
    if (i > 0) source += '/';
    if (part === '*' && i === parts.length - 1) { names.push('*'); source += '(.*)'; }
    else if (part.startsWith(':')) { names.push(part.slice(1)); source += '([^/]+)'; }
    else source += part.replace(/[.+?^${}()|[\]\\*]/g, '\\$&');
  });
  const re = new RegExp('^' + source + '$');
  return (path) => {
    const m = re.exec(path);
    if (!m) return null;
    const params = {};
    names.forEach((n, i) => {
      try { params[n] = decodeURIComponent(m[i + 1]); } catch { params[n] = m[i + 1]; }
    });
    return params;
  };
}

function methodsOf(m) {
  const list = (Array.isArray(m) ? m : [m]).map((x) => x.toUpperCase());
  if (list.includes('GET') && !list.includes('HEAD')) list.push('HEAD');
  return list;
}

function readBody(stream) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    stream.on('data', (d) => {
      size += d.length;
      if (size > MAX_BODY) { stream.destroy(); reject(new Error('request body too large')); return; }
      parts.push(d);
    });
    stream.on('end', () => resolve(Buffer.concat(parts)));
    stream.on('error', reject);
    stream.on('aborted', () => reject(new Error('request aborted')));
  });
}

function parseCookies(header) {
  const out = {};
  for (const part of String(header || '').split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    const name = part.slice(0, eq).trim();
    if (name && !(name in out)) out[name] = part.slice(eq + 1).trim();
  }
  return out;
}

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);

class App {
  constructor({ options, state, dataDir, log }) {
    this.options = options;       // every --name value of the command line
    this.state = state;           // the state folder
    this.dataDir = dataDir;       // tools/product-server/data
    this.log = log;               // (text) => void, into the state folder's server.log
    this.recorder = new Recorder();
    this.faults = new Faults();
    this.routes = [];
    this.controlRoutes = [];
    this.resetHooks = [];
    this.infoProviders = [];
    this.sessionLookup = () => null;
    this.base = '';
    this.controlBase = '';
    this.NEXT = false;
  }

  /**
   * Registers an endpoint. handler(req, reply, params) answers through
   * `reply` (lib/reply.js), or returns app.NEXT (false) without answering
   * to let later routes try. options.auth: a session cookie is required
   * (401 without one). options.first: matched before the routes added so far.
   */
  route(methods, pattern, handler, options = {}) {
    const r = { methods: methodsOf(methods), match: compile(pattern), handler, auth: !!options.auth, pattern };
    if (options.first) this.routes.unshift(r); else this.routes.push(r);
  }

  /** Registers a control endpoint: handler(req, params) returns a JSON value (or throws). */
  control(methods, pattern, handler) {
    this.controlRoutes.push({ methods: methodsOf(methods), match: compile(pattern), handler });
  }

  /** fn() runs on POST /reset of the control server. */
  onReset(fn) {
    this.resetHooks.push(fn);
  }

  /** fn(path) returns { size, crc32c } of what the server sends at `path`, or null. */
  fileInfo(fn) {
    this.infoProviders.push(fn);
  }

  infoFor(path) {
    for (const fn of this.infoProviders) {
      const i = fn(path);
      if (i) return i;
    }
    return null;
  }

  reset() {
    this.faults.clear();
    this.recorder.reset();
    for (const fn of this.resetHooks) fn();
  }

  // ---- the HTTPS server -------------------------------------------------

  /** port and controlPort: 0 for a free port. fd and controlFd (instead of
      the ports): inherited sockets that the starter has already bound and
      keeps, so that the server can be started again on the same ports. */
  listen({ key, cert, port = 0, controlPort = 0, fd = -1, controlFd = -1, host = '127.0.0.1', maxStreams = 256 }) {
    const server = http2.createSecureServer({
      key, cert, allowHTTP1: true,
      settings: { initialWindowSize: WINDOW, maxConcurrentStreams: maxStreams },
      maxSessionMemory: 256,
      peerMaxConcurrentStreams: maxStreams,
      // Clients (curl among them) send frames for streams that have just
      // ended and reset finished streams; the defaults would close a busy
      // connection after about a thousand of those.
      maxSessionInvalidFrames: LIMITLESS,
      maxSessionRejectedStreams: LIMITLESS,
      streamResetBurst: LIMITLESS,
      streamResetRate: LIMITLESS,
    });
    this.server = server;
    server.on('secureConnection', (socket) => {
      // Small replies go out at once instead of waiting for the client's
      // delayed acknowledgement of the segment before (about 40 ms).
      socket.setNoDelay(true);
      const conn = this.recorder.connection(socket.alpnProtocol, socket.remotePort);
      socket.hvConn = conn;
      socket.on('close', () => this.recorder.closeConnection(conn));
    });
    server.on('session', (session) => {
      try { session.setLocalWindowSize(SESSION_WINDOW); } catch { /* older Node */ }
    });
    // HTTP/1.1 requests arrive as 'request'; HTTP/2 streams are answered on
    // the stream itself (see lib/transport.js), so the compatibility handler
    // that the 'request' listener installs for streams is taken out again.
    server.on('request', (req, res) => this.handle(fromH1(req), new H1Transport(res, req.socket)));
    server.removeAllListeners('stream');
    server.on('stream', (stream, headers, flags, rawHeaders) => {
      this.handle(fromH2(stream, headers, rawHeaders), new H2Transport(stream));
    });
    server.on('sessionError', (err) => this.log('session error: ' + err.message));
    server.on('tlsClientError', (err) => this.log('TLS client error: ' + err.message));
    server.timeout = 0;

    const control = http.createServer((req, res) => this.handleControl(req, res));
    this.controlServer = control;
    const on = (s, p, f) => new Promise((resolve, reject) => {
      s.once('error', reject);
      if (f >= 0) s.listen({ fd: f }, () => resolve());
      else s.listen(p, host, () => resolve());
    });
    return Promise.all([on(server, port, fd), on(control, controlPort, controlFd)]).then(() => {
      this.port = server.address().port;
      this.controlPort = control.address().port;
      this.base = `https://${host}:${this.port}`;
      this.controlBase = `http://${host}:${this.controlPort}`;
    });
  }

  connectionOf(raw) {
    if (raw.stream) {
      const session = raw.stream.session;
      if (!session) return null;
      if (session.hvConn === undefined) {
        try { session.hvConn = session.socket.hvConn || null; } catch { session.hvConn = null; }
      }
      return session.hvConn;
    }
    return raw.socket ? raw.socket.hvConn || null : null;
  }

  /** raw: { method, url, headers, rawHeaders, httpVersion, stream?, socket?, input } */
  async handle(raw, transport) {
    const url = new URL(raw.url, 'https://stand-in');
    const req = {
      method: raw.method,
      url: raw.url,
      path: url.pathname,
      query: url.searchParams,
      headers: raw.headers,
      rawHeaders: pairsWithoutPseudo(raw.rawHeaders),
      httpVersion: raw.httpVersion,
      streamId: raw.stream ? raw.stream.id : undefined,
      socket: raw.socket,
      cookies: parseCookies(raw.headers.cookie),
      body: Buffer.alloc(0),
      session: null,
    };
    const conn = this.connectionOf(raw);
    try {
      req.body = await readBody(raw.input);
    } catch (err) {
      const entry = this.recorder.begin(req, conn, null);
      this.recorder.end(entry, conn, 0, 0, false, err.message);
      if (!transport.closed) { try { transport.head(413, {}, true); } catch { /* gone */ } }
      return;
    }
    req.session = this.sessionLookup(req);

    const entry = this.recorder.begin(req, conn, req.body);
    const rule = this.faults.match(req.method === 'HEAD' ? 'GET' : req.method, req.path)
      || (req.method === 'HEAD' ? this.faults.match('HEAD', req.path) : null);
    if (rule) entry.rule = rule.id;
    const reply = new Reply(req, transport, rule,
      (status, bytes, completed, note) => this.recorder.end(entry, conn, status, bytes, completed, note));

    try {
      if (rule && rule.delayMs) {
        await new Promise((resolve) => {
          const t = setTimeout(resolve, rule.delayMs);
          transport.onClose(() => { clearTimeout(t); resolve(); });
        });
        if (reply.closed) return;
      }
      if (rule && rule.requireAuth && !req.session) return await this.unauthorised(reply);
      if (rule && rule.status !== undefined) {
        if (rule.body !== undefined) return await reply.send(rule.status, { 'content-type': 'text/plain; charset=utf-8' }, rule.body);
        if (rule.redirect) return await reply.redirect(rule.redirect, rule.status);
        return await reply.status(rule.status);
      }
      if (rule && rule.redirect) return await reply.redirect(rule.redirect);

      for (const r of this.routes) {
        if (!r.methods.includes(req.method)) continue;
        const params = r.match(req.path);
        if (!params) continue;
        if (r.auth && !req.session) return await this.unauthorised(reply);
        const result = await r.handler(req, reply, params);
        if (reply.sent) return;
        if (result === false) continue;
        throw new Error(`handler of ${r.pattern} sent no answer`);
      }
      const known = this.routes.some((r) => r.match(req.path) && !r.methods.includes(req.method));
      if (known) return await reply.status(405);
      return await reply.status(404);
    } catch (err) {
      this.log(`error in ${req.method} ${req.path}: ${err.stack || err}`);
      if (!reply.sent) {
        try { await reply.status(500, err.message); } catch { /* gone */ }
      }
    }
  }

  unauthorised(reply) {
    return reply.json({ status: 'error', message: 'Not signed in.' }, 401);
  }

  // ---- the control server -----------------------------------------------

  async handleControl(raw, res) {
    const sendJson = (status, value) => {
      const body = JSON.stringify(value === undefined ? { ok: true } : value);
      res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': Buffer.byteLength(body) });
      res.end(body);
    };
    if (!LOOPBACK.has(raw.socket.remoteAddress)) return sendJson(403, { error: 'control is for loopback clients only' });
    const url = new URL(raw.url, 'http://control');
    let body;
    try {
      body = await readBody(raw);
    } catch (err) {
      return sendJson(400, { error: err.message });
    }
    const req = { method: raw.method, path: url.pathname, query: url.searchParams, headers: raw.headers, body };
    req.json = () => {
      if (body.length === 0) return undefined;
      try { return JSON.parse(body.toString('utf8')); } catch { throw Object.assign(new Error('body is not JSON'), { status: 400 }); }
    };
    for (const r of this.controlRoutes) {
      if (!r.methods.includes(req.method)) continue;
      const params = r.match(req.path);
      if (!params) continue;
      try {
        const value = await r.handler(req, params);
        return sendJson(200, value);
      } catch (err) {
        return sendJson(err.status || 400, { error: err.message });
      }
    }
    return sendJson(404, { error: `no control endpoint ${req.method} ${req.path}` });
  }
}

function fromH1(req) {
  return {
    method: req.method, url: req.url, headers: req.headers, rawHeaders: req.rawHeaders,
    httpVersion: req.httpVersion, socket: req.socket, input: req,
  };
}

function fromH2(stream, headers, rawHeaders) {
  const h = {};
  for (const [k, v] of Object.entries(headers)) {
    // Several cookie headers are one cookie list, as over HTTP/1.1.
    h[k] = k === 'cookie' && Array.isArray(v) ? v.join('; ') : v;
  }
  return {
    method: headers[':method'], url: headers[':path'] || '/', headers: h, rawHeaders: rawHeaders || [],
    httpVersion: '2.0', stream, input: stream,
  };
}

function pairsWithoutPseudo(raw) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    if (!String(raw[i]).startsWith(':')) out.push(raw[i], raw[i + 1]);
  }
  return out;
}

module.exports = { App, parseCookies, compile };
