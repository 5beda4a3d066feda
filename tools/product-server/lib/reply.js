'use strict';
// Sending a response. Every handler answers through a Reply, which applies
// the request's fault rule (see lib/faults.js) on the way out, so every
// endpoint can be made to fail in the same ways.
//
// A body is a Buffer, a string, null, or a source: { size, read(offset,
// length) -> Buffer, chunkSize? }, which lets large generated files stream
// without being held in memory.

const http = require('http');
const zlib = require('zlib');

const DEFAULT_CHUNK = 1024 * 1024;
const STALL_LIMIT_MS = 10 * 60 * 1000;

function bufferSource(buf) {
  return { size: buf.length, read: (offset, length) => buf.subarray(offset, offset + length) };
}

function toSource(body) {
  if (body === null || body === undefined) return bufferSource(Buffer.alloc(0));
  if (typeof body === 'string') return bufferSource(Buffer.from(body, 'utf8'));
  if (Buffer.isBuffer(body) || body instanceof Uint8Array) return bufferSource(Buffer.from(body.buffer, body.byteOffset, body.length));
  if (typeof body.read === 'function' && Number.isSafeInteger(body.size)) return body;
  throw new Error('unsupported body');
}

function* chunksOf(src) {
  const step = src.chunkSize || DEFAULT_CHUNK;
  for (let off = 0; off < src.size; off += step) yield src.read(off, Math.min(step, src.size - off));
}

async function* compressed(src, encoding) {
  const z = encoding === 'br'
    ? zlib.createBrotliCompress({ params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 4 } })
    : encoding === 'deflate' ? zlib.createDeflate() : zlib.createGzip();
  const feed = (async () => {
    try {
      for (const chunk of chunksOf(src)) {
        if (!z.write(chunk)) await new Promise((resolve) => z.once('drain', resolve));
        if (z.destroyed) return;
      }
      z.end();
    } catch (err) {
      z.destroy(err);
    }
  })();
  try {
    for await (const out of z) yield out;
  } finally {
    z.destroy();
    await feed;
  }
}

async function* plain(src) {
  yield* chunksOf(src);
}

function pickEncoding(rule, acceptEncoding) {
  if (!rule || !rule.encoding) return null;
  if (rule.encoding !== 'auto') return rule.encoding;
  const accepted = String(acceptEncoding || '').toLowerCase();
  if (/\bbr\b/.test(accepted)) return 'br';
  if (/\bgzip\b/.test(accepted)) return 'gzip';
  if (/\bdeflate\b/.test(accepted)) return 'deflate';
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function errorPage(status, message) {
  const reason = http.STATUS_CODES[status] || 'Status';
  return `<html><head><title>${status} ${reason}</title></head><body><h1>${status} ${reason}</h1>`
    + (message ? `<p>${String(message).replace(/[<&>]/g, (c) => `&#${c.charCodeAt(0)};`)}</p>` : '')
    + '</body></html>\n';
}

class Reply {
  /**
   * @param req        the request description of lib/app.js
   * @param transport  where the answer goes (lib/transport.js)
   * @param rule       the fault rule of this request, or null
   * @param done       called once with (status, bytesSent, completed, note)
   */
  constructor(req, transport, rule, done) {
    this.req = req;
    this.transport = transport;
    this.rule = rule;
    this.done = done;
    this.headers = {};
    this.sent = false;
    this.bytes = 0;
    transport.onClose((completed) => this.done(this.statusSent || 0, this.bytes, completed, this.note));
  }

  get closed() {
    return this.transport.closed;
  }

  /** Sets a response header for the coming answer; arrays give repeated header lines. */
  setHeader(name, value) {
    this.headers[name.toLowerCase()] = value;
    return this;
  }

  /** Adds one more line of a header that may repeat (such as set-cookie). */
  addHeader(name, value) {
    const key = name.toLowerCase();
    const old = this.headers[key];
    this.headers[key] = old === undefined ? value : [].concat(old, value);
    return this;
  }

  json(value, status = 200, headers = {}) {
    return this.send(status, { 'content-type': 'application/json; charset=utf-8', ...headers }, JSON.stringify(value));
  }

  text(text, status = 200, headers = {}) {
    return this.send(status, { 'content-type': 'text/plain; charset=utf-8', ...headers }, text);
  }

  /** An error page for `status` (what a real server shows for a 404 and the like). */
  status(status, message) {
    if (status === 204 || status === 304) return this.send(status, {}, null);
    return this.send(status, { 'content-type': 'text/html; charset=utf-8' }, errorPage(status, message));
  }

  redirect(location, status = 302) {
    return this.send(status, { location, 'content-type': 'text/html; charset=utf-8' },
      `<html><body>Moved to <a href="${location}">${location}</a></body></html>\n`);
  }

  /** Sends the answer; resolves when it has been written, dropped or abandoned. */
  async send(status, headers = {}, body = null) {
    if (this.sent) throw new Error('response already sent');
    this.sent = true;
    const rule = this.rule || {};
    const t = this.transport;
    if (t.closed) return;

    const out = { ...this.headers };
    for (const [k, v] of Object.entries(headers)) out[k.toLowerCase()] = v;
    for (const [k, v] of Object.entries(rule.headers || {})) out[k.toLowerCase()] = v;

    let src = toSource(body);
    const noBody = status === 204 || status === 304 || (status >= 100 && status < 200);
    if (rule.emptyBody || noBody) src = toSource(null);
    const head = this.req.method === 'HEAD';

    const encoding = head || noBody ? null : pickEncoding(rule, this.req.headers['accept-encoding']);
    let chunks;
    if (encoding) {
      out['content-encoding'] = encoding;
      delete out['content-length'];
      out.vary = 'Accept-Encoding';
      chunks = compressed(src, encoding);
    } else {
      if (!noBody && !rule.noContentLength) out['content-length'] = String(src.size);
      chunks = plain(src);
    }

    let limit = Infinity;
    let after = 'end';
    if (rule.missingBody) { limit = 0; after = 'drop'; }
    if (rule.dropAfterBytes !== undefined) { limit = rule.dropAfterBytes; after = 'drop'; }
    if (rule.stall) { limit = 0; after = 'stall'; }
    if (rule.stallAfterBytes !== undefined) { limit = rule.stallAfterBytes; after = 'stall'; }

    this.statusSent = status;
    const empty = head || noBody || (src.size === 0 && !encoding && after === 'end');
    t.head(status, out, empty, after !== 'end');
    if (empty) return;

    // The last piece goes out with the end of the stream, so the client sees
    // the end together with the last byte.
    let held = null;
    const started = Date.now();
    try {
      for await (let chunk of chunks) {
        if (t.closed) break;
        const at = this.bytes + (held ? held.length : 0);
        if (at + chunk.length > limit) chunk = chunk.subarray(0, Math.max(0, limit - at));
        if (rule.corrupt) chunk = corrupt(chunk, at, rule.corrupt);
        const pieces = rule.rateBps ? split(chunk, Math.max(1, Math.floor(rule.rateBps / 20))) : [chunk];
        for (const piece of pieces) {
          if (held) {
            await t.write(held);
            this.bytes += held.length;
            held = null;
          }
          if (t.closed) break;
          if (rule.rateBps) {
            const due = started + ((this.bytes + piece.length) / rule.rateBps) * 1000;
            if (due > Date.now()) await sleep(due - Date.now());
          }
          if (piece.length) held = piece;
        }
        if (this.bytes + (held ? held.length : 0) >= limit) break;
      }
    } catch (err) {
      this.note = 'body failed: ' + err.message;
      t.drop('stream');
      return;
    } finally {
      if (typeof chunks.return === 'function') await chunks.return();
    }
    if (t.closed) return;

    const reached = this.bytes + (held ? held.length : 0) >= limit;
    if (reached && after !== 'end') {
      if (held) {
        await t.write(held);
        this.bytes += held.length;
      }
      if (t.closed) return;
      if (after === 'drop') {
        this.note = `dropped after ${this.bytes} bytes`;
        await t.flushed();
        t.drop(rule.dropMode || (this.req.httpVersion === '2.0' ? 'stream' : 'connection'));
      } else {
        this.note = `stalled after ${this.bytes} bytes`;
        // Keep the response open without sending more, until the client leaves.
        const timer = setTimeout(() => t.drop('stream'), STALL_LIMIT_MS);
        t.onClose(() => clearTimeout(timer));
      }
      return;
    }
    if (held) this.bytes += held.length;
    t.end(held);
  }
}

function split(buf, size) {
  const out = [];
  for (let i = 0; i < buf.length; i += size) out.push(buf.subarray(i, i + size));
  return out.length ? out : [buf];
}

function corrupt(chunk, start, ranges) {
  const end = start + chunk.length;
  let copy = null;
  for (const r of ranges) {
    const from = Math.max(r.offset, start);
    const to = Math.min(r.offset + r.length, end);
    if (from >= to) continue;
    if (!copy) copy = Buffer.from(chunk);
    for (let i = from; i < to; ++i) copy[i - start] ^= 0xff;
  }
  return copy || chunk;
}

module.exports = { Reply, toSource, errorPage };
