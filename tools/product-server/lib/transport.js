'use strict';
// One response on the wire, over HTTP/1.1 (Node's ServerResponse) or over
// HTTP/2 (a raw Http2Stream). Reply (lib/reply.js) writes through these.
//
// HTTP/2 answers go out on the stream itself rather than through Node's
// compatibility layer: that layer ends every stream with an extra trailers
// step, so the end of the stream reaches the client after the last byte of
// the body. curl then resets each finished stream, and after a thousand or so
// resets the HTTP/2 library closes the whole connection.

const http2 = require('http2');

const { NGHTTP2_NO_ERROR, NGHTTP2_INTERNAL_ERROR } = http2.constants;

class Transport {
  constructor() {
    this.closed = false;
    this.ending = false;
    this.closeHandlers = [];
  }

  /** fn(completed) runs once when the exchange is over; completed: the whole answer went out. */
  onClose(fn) {
    this.closeHandlers.push(fn);
  }

  fireClose(completed) {
    if (this.closed) return;
    this.closed = true;
    for (const fn of this.closeHandlers) fn(completed);
  }

  /** Resolves when `buf` has been queued and the peer can take more (or has gone). */
  write(buf) {
    return new Promise((resolve) => {
      if (this.closed) return resolve();
      if (this.out.write(buf)) return resolve();
      const done = () => { this.out.off('drain', done); this.out.off('close', done); resolve(); };
      this.out.on('drain', done);
      this.out.on('close', done);
    });
  }

  /** Resolves once everything written so far has been handed to the socket. */
  flushed() {
    return new Promise((resolve) => {
      if (this.closed) return resolve();
      this.out.write(Buffer.alloc(0), () => setTimeout(resolve, 20));
    });
  }

  end(buf) {
    this.ending = true;
    if (buf && buf.length) this.out.end(buf); else this.out.end();
  }
}

class H1Transport extends Transport {
  constructor(res, socket) {
    super();
    this.out = res;
    this.socket = socket;
    let finished = false;
    res.on('finish', () => { finished = true; });
    res.on('close', () => this.fireClose(finished && this.ending));
  }

  head(status, headers, end) {
    this.out.writeHead(status, headers);
    if (end) this.end();
  }

  drop() {
    const socket = this.socket;
    if (socket && !socket.destroyed) {
      // The client gets the bytes sent so far, then the end of the connection.
      socket.end();
      setTimeout(() => socket.destroy(), 1000).unref();
    }
  }
}

class H2Transport extends Transport {
  constructor(stream) {
    super();
    this.out = stream;
    stream.on('error', () => {});
    stream.on('close', () => this.fireClose(this.ending && stream.rstCode === NGHTTP2_NO_ERROR));
  }

  /** abortable: the stream may be reset later; its end must not go out first. */
  head(status, headers, end, abortable) {
    const h = { ':status': status };
    for (const [k, v] of Object.entries(headers)) {
      if (['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection'].includes(k)) continue;
      h[k] = v;
    }
    // Resetting a stream ends its writable side first; waiting for trailers
    // keeps that end from reaching the client before the reset does.
    this.out.respond(h, { endStream: !!end, waitForTrailers: !!abortable && !end });
    if (abortable) this.out.on('wantTrailers', () => this.out.sendTrailers({}));
    if (end) this.ending = true;
  }

  drop(mode) {
    const stream = this.out;
    if (mode === 'connection') {
      const session = stream.session;
      if (session && !session.destroyed) session.destroy();
    } else if (!stream.destroyed) {
      stream.close(NGHTTP2_INTERNAL_ERROR);
    }
  }
}

module.exports = { H1Transport, H2Transport };
