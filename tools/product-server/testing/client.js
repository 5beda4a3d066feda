'use strict';
// Starts the server for a test file and talks to it over real TLS.

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const https = require('https');
const http2 = require('http2');
const zlib = require('zlib');

const SERVER = path.join(__dirname, '..', 'server.js');

/** Starts a server in a fresh state folder (or `opts.state`); resolves to a handle. */
function startServer(opts = {}) {
  const state = opts.state || fs.mkdtempSync(path.join(os.tmpdir(), 'product-server-test-'));
  const args = [SERVER, '--state', state, ...(opts.args || [])];
  const proc = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('server did not start: ' + stderr)), 20000);
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited ${code}: ${stderr}`)); });
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      const info = JSON.parse(out.slice(0, nl));
      const ca = fs.readFileSync(info.ca);
      const server = {
        ...info, controlBase: info.control, caPem: ca, proc, stateDir: state, line: out.slice(0, nl),
        control: (method, p, body) => control(info.control, method, p, body),
        logEntry: (requestId, o) => logEntry(info.control, requestId, o),
        settledLog: (prefix, o) => settledLog(info.control, prefix, o),
        get: (p, o) => h1(info.base + p, ca, o),
        request: (p, o) => h1(info.base + p, ca, o),
        h2: () => h2Client(info.base, ca),
        stop: () => stopProcess(proc, opts.keepState ? null : state),
      };
      resolve(server);
    });
  });
}

function stopProcess(proc, state) {
  return new Promise((resolve) => {
    const done = () => {
      if (state) fs.rmSync(state, { recursive: true, force: true });
      resolve();
    };
    if (proc.exitCode !== null || proc.signalCode !== null) return done();
    proc.removeAllListeners('exit');
    proc.once('exit', done);
    proc.kill('SIGTERM');
  });
}

function control(base, method, p, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
    const req = http.request(base + p, { method, headers: data ? { 'content-length': data.length } : {} }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const json = JSON.parse(Buffer.concat(parts).toString('utf8'));
        if (res.statusCode !== 200) reject(Object.assign(new Error(json.error || 'control failed'), { status: res.statusCode }));
        else resolve(json);
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

/** Waits until the server has ended its answer to the request that carried
    "x-request-id: <requestId>" and resolves to that request's log entry (the
    client may hold the whole body before the server has logged the end). */
async function logEntry(controlBase, requestId, { timeoutMs = 30000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const { entries } = await control(controlBase, 'GET', '/log?requestId=' + encodeURIComponent(requestId));
    const done = entries.find((e) => e.durationMs !== undefined);
    if (done) return done;
    if (Date.now() > deadline) throw new Error(`request ${requestId} has no ended log entry after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** Waits until every request logged so far (under `prefix`, when given) has
    ended, so that statuses, notes, counters and durations are final; resolves
    to the entries. */
async function settledLog(controlBase, prefix, { timeoutMs = 30000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const { entries } = await control(controlBase, 'GET', '/log' + (prefix ? '?prefix=' + encodeURIComponent(prefix) : ''));
    if (entries.every((e) => e.durationMs !== undefined)) return entries;
    if (Date.now() > deadline) throw new Error(`requests under ${prefix || '/'} still open after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function decode(body, encoding) {
  if (encoding === 'gzip') return zlib.gunzipSync(body);
  if (encoding === 'br') return zlib.brotliDecompressSync(body);
  if (encoding === 'deflate') return zlib.inflateSync(body);
  return body;
}

/** One HTTP/1.1 request over TLS verified with the test CA. Resolves even when the body is cut short. */
function h1(url, ca, { method = 'GET', headers = {}, body, decodeBody = false, maxRedirects = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers, agent: false, ALPNProtocols: ['http/1.1'] }, (res) => {
      const parts = [];
      let error = null;
      res.on('data', (d) => parts.push(d));
      res.on('aborted', () => { error = error || new Error('aborted'); });
      res.on('error', (e) => { error = error || e; });
      res.on('close', async () => {
        let data = Buffer.concat(parts);
        if (decodeBody && !error) data = decode(data, res.headers['content-encoding']);
        const result = { status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, body: data,
          complete: res.complete && !error, error, protocol: res.httpVersion, socket: req.socket };
        if (maxRedirects > 0 && res.statusCode >= 300 && res.statusCode < 400 && res.headers.location) {
          return h1(new URL(res.headers.location, url).toString(), ca, { method: 'GET', headers, decodeBody, maxRedirects: maxRedirects - 1 })
            .then(resolve, reject);
        }
        resolve(result);
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** An HTTP/2 client session; `.get(path)` resolves with { status, headers, body, complete, error }. */
function h2Client(base, ca) {
  const session = http2.connect(base, { ca });
  session.on('error', () => {});
  const client = {
    session,
    request(p, { method = 'GET', headers = {}, body } = {}) {
      return new Promise((resolve) => {
        const stream = session.request({ ':method': method, ':path': p, ...headers });
        const parts = [];
        let response = null;
        let error = null;
        stream.on('response', (h) => { response = h; });
        stream.on('data', (d) => parts.push(d));
        stream.on('error', (e) => { error = e; });
        stream.on('close', () => {
          const complete = !error && stream.rstCode === http2.constants.NGHTTP2_NO_ERROR;
          resolve({ status: response ? response[':status'] : 0, headers: response || {}, body: Buffer.concat(parts),
            complete, error, rstCode: stream.rstCode });
        });
        stream.end(body);
      });
    },
    get(p, o) { return client.request(p, o); },
    close() {
      return new Promise((resolve) => {
        if (session.destroyed || session.closed) return resolve();
        session.close(resolve);
      });
    },
  };
  return client;
}

module.exports = { startServer, control, logEntry, settledLog, h1, h2Client, SERVER };
