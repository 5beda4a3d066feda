'use strict';
// The request log and the counters per path and per connection that tests
// read through the control endpoint.

const MAX_ENTRIES = 50000;
const MAX_BODY = 256 * 1024;

function bodyFields(body) {
  if (!body || body.length === 0) return { bodySize: 0, body: '' };
  const kept = body.subarray(0, MAX_BODY);
  const text = kept.toString('utf8');
  const fields = { bodySize: body.length };
  if (Buffer.from(text, 'utf8').equals(kept)) fields.body = text;
  else fields.bodyBase64 = kept.toString('base64');
  if (body.length > MAX_BODY) fields.bodyTruncated = true;
  return fields;
}

class Recorder {
  constructor() {
    this.nextEntry = 1;
    this.nextConnection = 1;
    this.connections = new Map(); // id -> record
    this.reset();
  }

  reset() {
    this.entries = [];
    this.paths = new Map();
    this.totals = { requests: 0, bytesSent: 0 };
    for (const [id, c] of this.connections) {
      if (c.closed) this.connections.delete(id);
      else Object.assign(c, { requests: 0, peakStreams: c.openStreams, bytesSent: 0 });
    }
  }

  /** A new TLS connection; returns its record. */
  connection(alpn, remotePort) {
    const c = {
      id: this.nextConnection++, alpn: alpn || 'http/1.1', remotePort,
      opened: Date.now(), closed: false, requests: 0, openStreams: 0, peakStreams: 0, bytesSent: 0,
    };
    this.connections.set(c.id, c);
    return c;
  }

  closeConnection(c) {
    c.closed = true;
    c.closedAt = Date.now();
    // Keep the record for tests; forget the oldest closed ones when there are many.
    if (this.connections.size > 20000) {
      for (const [id, r] of this.connections) {
        if (r.closed) { this.connections.delete(id); break; }
      }
    }
  }

  /** Starts the log entry of a request; returns it. */
  begin(req, conn, body) {
    const e = {
      id: this.nextEntry++,
      time: Date.now(),
      method: req.method,
      url: req.url,
      path: req.path,
      protocol: req.httpVersion,
      connection: conn ? conn.id : 0,
      stream: req.streamId,
      headers: req.headers,
      rawHeaders: req.rawHeaders,
      ...bodyFields(body),
      status: 0,
      bytesSent: 0,
      completed: false,
    };
    this.entries.push(e);
    if (this.entries.length > MAX_ENTRIES) this.entries.splice(0, this.entries.length - MAX_ENTRIES);

    this.totals.requests++;
    const p = this.pathRecord(req.path);
    p.requests++;
    if (conn) {
      conn.requests++;
      conn.openStreams++;
      conn.peakStreams = Math.max(conn.peakStreams, conn.openStreams);
      const seen = p.connections;
      if (!seen.includes(conn.id)) seen.push(conn.id);
    }
    return e;
  }

  /** Ends the entry: status, bytes of body sent and whether the response completed. */
  end(e, conn, status, bytesSent, completed, note) {
    if (e.ended) return;
    e.ended = true;
    e.status = status;
    e.bytesSent = bytesSent;
    e.completed = completed;
    e.durationMs = Date.now() - e.time;
    if (note) e.note = note;
    this.totals.bytesSent += bytesSent;
    const p = this.pathRecord(e.path);
    p.statuses[status] = (p.statuses[status] || 0) + 1;
    p.bytesSent += bytesSent;
    if (completed) p.completed++; else p.aborted++;
    if (conn) {
      conn.openStreams = Math.max(0, conn.openStreams - 1);
      conn.bytesSent += bytesSent;
    }
  }

  pathRecord(path) {
    let p = this.paths.get(path);
    if (!p) {
      p = { requests: 0, completed: 0, aborted: 0, bytesSent: 0, statuses: {}, connections: [] };
      this.paths.set(path, p);
    }
    return p;
  }

  /** Log entries, optionally only those whose path starts with `prefix`, whose id is above `since`
      or whose request carried the header "x-request-id: <requestId>". */
  log({ prefix, since, requestId } = {}) {
    return this.entries.filter((e) => (!prefix || e.path.startsWith(prefix)) && (!since || e.id > since)
        && (requestId === undefined || (e.headers && e.headers['x-request-id'] === requestId)))
      .map(({ ended, ...rest }) => rest);
  }

  counters() {
    const paths = {};
    for (const [k, v] of this.paths) paths[k] = v;
    return {
      totals: { ...this.totals, connections: this.connections.size },
      paths,
      connections: [...this.connections.values()],
    };
  }
}

module.exports = { Recorder };
