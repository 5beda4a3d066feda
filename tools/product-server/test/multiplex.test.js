'use strict';
// Counters and the request log show how requests shared connections.
const test = require('node:test');
const assert = require('node:assert/strict');
const { crc32c } = require('../lib/crc32c');
const generator = require('../lib/generator');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());
test.beforeEach(() => s.control('POST', '/reset'));

test('eight parallel HTTP/2 transfers share one connection', async () => {
  // The delay holds every stream open until all eight have arrived.
  await s.control('POST', '/rules', { path: '/gen/mux/*', delayMs: 200 });
  const c = s.h2();
  const paths = Array.from({ length: 8 }, (_, i) => `/gen/mux/${100000 + i}/f${i}.bin`);
  const results = await Promise.all(paths.map((p) => c.get(p)));
  await c.close();
  results.forEach((r, i) => {
    assert.equal(r.status, 200);
    assert.equal(crc32c(r.body), generator.info('mux', 100000 + i).crc32c);
  });

  const counters = await s.control('GET', '/counters');
  assert.equal(counters.connections.length, 1);
  const [conn] = counters.connections;
  assert.deepEqual([conn.alpn, conn.requests, conn.peakStreams], ['h2', 8, 8]);
  assert.equal(counters.totals.requests, 8);
  for (const p of paths) assert.deepEqual(counters.paths[p].connections, [conn.id]);

  const log = await s.settledLog('/gen/mux/');
  assert.equal(log.length, 8);
  assert.ok(log.every((e) => e.protocol === '2.0' && e.connection === conn.id && e.completed && e.status === 200));
  assert.equal(new Set(log.map((e) => e.stream)).size, 8);
});

test('separate HTTP/1.1 requests without keep-alive use separate connections', async () => {
  await Promise.all([s.get('/echo'), s.get('/echo'), s.get('/echo')]);
  const counters = await s.control('GET', '/counters');
  assert.equal(counters.connections.length, 3);
  assert.ok(counters.connections.every((c) => c.alpn === 'http/1.1' && c.requests === 1));
  assert.equal(counters.paths['/echo'].requests, 3);
});

test('the log records method, path, protocol, headers and body; "since" and clearing work', async () => {
  await s.request('/echo?q=1', { method: 'POST', body: 'x=1&y=%20', headers: { 'x-test': 'yes', cookie: 'a=1' } });
  const [e] = (await s.control('GET', '/log')).entries;
  assert.deepEqual([e.method, e.path, e.url, e.protocol, e.body, e.bodySize], ['POST', '/echo', '/echo?q=1', '1.1', 'x=1&y=%20', 9]);
  assert.equal(e.headers['x-test'], 'yes');
  assert.ok(e.rawHeaders.includes('cookie'));
  await s.get('/status/404', { headers: { 'x-request-id': 'later' } });
  await s.logEntry('later');
  const later = (await s.control('GET', `/log?since=${e.id}`)).entries;
  assert.deepEqual(later.map((x) => [x.path, x.status]), [['/status/404', 404]]);
  await s.control('DELETE', '/log');
  assert.equal((await s.control('GET', '/log')).entries.length, 0);
});
