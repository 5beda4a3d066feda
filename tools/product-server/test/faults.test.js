'use strict';
// Fault rules set through the control endpoint, over HTTP/1.1 and HTTP/2.
const test = require('node:test');
const assert = require('node:assert/strict');
const http2 = require('http2');
const generator = require('../lib/generator');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());
test.beforeEach(() => s.control('POST', '/reset'));

const SIZE = 300000;
const expected = generator.read('fault', 0, SIZE);
const path = `/gen/fault/${SIZE}/f.bin`;

async function both(fn) {
  const c = s.h2();
  try {
    await fn('1.1', (p, o) => s.get(p, o));
    await fn('2', (p, o) => c.get(p, o));
  } finally {
    await c.close();
  }
}

test('statuses: N failures then normal answers, "after", method filter', async () => {
  await both(async (proto, get) => {
    await s.control('DELETE', '/rules');
    await s.control('POST', '/rules', { path, status: 503, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; ++i) statuses.push((await get(path)).status);
    assert.deepEqual(statuses, [503, 503, 200], proto);

    await s.control('DELETE', '/rules');
    await s.control('POST', '/rules', { path: '/gen/fault/*', status: 500, after: 1, times: 1 });
    const seq = [];
    for (let i = 0; i < 3; ++i) seq.push((await get(path)).status);
    assert.deepEqual(seq, [200, 500, 200], proto);

    await s.control('DELETE', '/rules');
    await s.control('POST', '/rules', { path, method: 'POST', status: 418 });
    assert.equal((await get(path)).status, 200, proto);
  });
  await s.settledLog();
  const counters = await s.control('GET', '/counters');
  assert.equal(counters.paths[path].statuses['503'], 4);
});

test('a status rule with a body, a redirect and the session requirement', async () => {
  await s.control('POST', '/rules', [
    { path: '/a', status: 200, body: '{"status":"error"}' },
    { path: '/b', redirect: '/static/hello.txt' },
    { path: '/c', status: 301, redirect: '/echo' },
    { path: '/gen/*', requireAuth: true },
  ]);
  const a = await s.get('/a');
  assert.deepEqual([a.status, a.body.toString()], [200, '{"status":"error"}']);
  const b = await s.get('/b');
  assert.deepEqual([b.status, b.headers.location], [302, '/static/hello.txt']);
  assert.equal((await s.get('/c')).headers.location, '/echo');
  const g = await s.get(path);
  assert.equal(g.status, 401);
  assert.equal(JSON.parse(g.body).status, 'error');
});

test('corrupted bytes keep the size and change exactly the given bytes', async () => {
  await both(async (proto, get) => {
    await s.control('DELETE', '/rules');
    await s.control('POST', '/rules', { path, corrupt: [{ offset: 10, length: 3 }, 70000, SIZE - 1] });
    const r = await get(path);
    assert.equal(r.status, 200);
    assert.equal(r.body.length, SIZE, proto);
    const diff = [];
    for (let i = 0; i < SIZE; ++i) if (r.body[i] !== expected[i]) diff.push(i);
    assert.deepEqual(diff, [10, 11, 12, 70000, SIZE - 1], proto);
  });
});

test('drops after N bytes: HTTP/1.1 connection, HTTP/2 stream or connection', async () => {
  await s.control('POST', '/rules', { path, dropAfterBytes: 100000 });
  const one = await s.get(path);
  assert.equal(one.complete, false);
  assert.equal(one.body.length, 100000);
  assert.ok(one.body.equals(expected.subarray(0, 100000)));

  const c = s.h2();
  const two = await c.get(path);
  assert.equal(two.status, 200);
  assert.equal(two.complete, false);
  assert.equal(two.rstCode, http2.constants.NGHTTP2_INTERNAL_ERROR);
  assert.equal(two.body.length, 100000);
  // Only the stream ended: the connection still serves.
  assert.equal((await c.get('/echo')).status, 200);

  await s.control('POST', '/rules', { path, dropAfterBytes: 5000, dropMode: 'connection' });
  const three = await c.get(path);
  assert.equal(three.complete, false);
  assert.ok(c.session.destroyed || c.session.closed);
  await c.close();
  const log = await s.settledLog('/gen/');
  assert.deepEqual(log.map((e) => e.note), ['dropped after 100000 bytes', 'dropped after 100000 bytes', 'dropped after 5000 bytes']);
  assert.ok(log.every((e) => !e.completed));
});

test('missing and empty bodies', async () => {
  await both(async (proto, get) => {
    await s.control('DELETE', '/rules');
    await s.control('POST', '/rules', { path, missingBody: true });
    const m = await get(path);
    assert.equal(m.status, 200, proto);
    assert.equal(Number(m.headers['content-length']), SIZE, proto);
    assert.equal(m.body.length, 0, proto);
    assert.equal(m.complete, false, proto);

    await s.control('DELETE', '/rules');
    await s.control('POST', '/rules', { path, emptyBody: true });
    const e = await get(path);
    assert.deepEqual([e.status, e.headers['content-length'], e.body.length, e.complete], [200, '0', 0, true], proto);
  });
});

test('a stall sends headers and N bytes, then nothing until the client leaves', async () => {
  await s.control('POST', '/rules', { path, stallAfterBytes: 1000 });
  const c = s.h2();
  const stream = c.session.request({ ':path': path, 'x-request-id': 'stalled' });
  let got = 0;
  await new Promise((resolve) => stream.on('data', (d) => { got += d.length; if (got >= 1000) resolve(); }));
  // Another request on the same connection is answered while this one stalls.
  assert.equal((await c.get('/echo')).status, 200);
  assert.equal(stream.closed, false);
  stream.close(http2.constants.NGHTTP2_CANCEL);
  await c.close();
  // What the server sent over the stream's whole life: the 1000 bytes, no more.
  const entry = await s.logEntry('stalled');
  assert.equal(got, 1000);
  assert.equal(entry.bytesSent, 1000);
  assert.equal(entry.completed, false);
});

test('delay and rate slow an answer down without changing it', async () => {
  await s.control('POST', '/rules', [{ path: '/echo', delayMs: 300 }, { path, rateBps: 1000000 }]);
  await s.get('/echo', { headers: { 'x-request-id': 'delayed' } });
  const r = await s.get(path, { headers: { 'x-request-id': 'rated' } });
  assert.ok(r.body.equals(expected));
  // The server logs an answer's end after its last bytes went out, so each entry is awaited.
  const delayed = await s.logEntry('delayed');
  const rated = await s.logEntry('rated');
  assert.ok(delayed.durationMs >= 290, `delay ${delayed.durationMs}`);
  assert.ok(rated.durationMs >= 250, `rate ${rated.durationMs}`);
});

test('responses without a length are chunked over HTTP/1.1', async () => {
  await s.control('POST', '/rules', { path, noContentLength: true });
  const r = await s.get(path);
  assert.equal(r.headers['transfer-encoding'], 'chunked');
  assert.ok(r.body.equals(expected));
});

test('rules are listed, removed one by one, and checked', async () => {
  const { ids } = await s.control('POST', '/rules', [{ path: '/x', status: 500 }, { path: '/y', status: 404 }]);
  await s.get('/x');
  const { rules } = await s.control('GET', '/rules');
  assert.deepEqual(rules.map((r) => [r.id, r.applied]), [[ids[0], 1], [ids[1], 0]]);
  await s.control('DELETE', `/rules/${ids[0]}`);
  assert.equal((await s.get('/x')).status, 404);
  for (const bad of [{ status: 500 }, { path: 'x' }, { path: '/x', status: 99 }, { path: '/x', bogus: 1 },
    { path: '/x', corrupt: [-1] }, { path: '/x', encoding: 'zip' }, { path: '/x', times: 1.5 }]) {
    await assert.rejects(s.control('POST', '/rules', bad), (e) => e.status === 400, JSON.stringify(bad));
  }
});
