'use strict';
// The server as a whole: start-up line, TLS, files, encodings, redirects.
const test = require('node:test');
const assert = require('node:assert/strict');
const https = require('https');
const fs = require('fs');
const { crc32c } = require('../lib/crc32c');
const generator = require('../lib/generator');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

test('prints one JSON line with base, CA file and control base', () => {
  assert.match(s.line, /^\{.*\}$/);
  assert.match(s.base, /^https:\/\/127\.0\.0\.1:\d+$/);
  const info = JSON.parse(s.line);
  assert.match(info.control, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(fs.existsSync(info.ca));
  assert.equal(info.pid, s.proc.pid);
});

test('the certificate verifies only with the test CA, for 127.0.0.1 and localhost', async () => {
  const r = await s.get('/echo');
  assert.equal(r.status, 200);
  await assert.rejects(new Promise((resolve, reject) => {
    https.get(s.base + '/echo', { agent: false }, resolve).on('error', reject);
  }), /self[- ]signed|unable to (get|verify)/i);
  // The name is what the certificate is checked against; it is sent to the
  // loopback address directly, so a system without a hosts file passes too.
  const loopback = (host, options, callback) =>
    options.all ? callback(null, [{ address: '127.0.0.1', family: 4 }]) : callback(null, '127.0.0.1', 4);
  const viaName = await new Promise((resolve, reject) => {
    https.get(`https://localhost:${s.port}/echo`, { ca: s.caPem, agent: false, lookup: loopback },
      (res) => { res.resume(); resolve(res.statusCode); })
      .on('error', reject);
  });
  assert.equal(viaName, 200);
});

test('ALPN: HTTP/1.1 clients get 1.1, HTTP/2 clients get h2', async () => {
  const one = await s.get('/echo');
  assert.equal(JSON.parse(one.body).protocol, '1.1');
  const c = s.h2();
  const two = await c.get('/echo');
  await c.close();
  assert.equal(JSON.parse(two.body).protocol, '2.0');
});

test('generated files stream with the size and CRC the control endpoint reports', async () => {
  const p = '/gen/some%20seed/3000000/folder/name.bin';
  const info = await s.control('GET', '/file-info?path=' + encodeURIComponent(p));
  const r = await s.get(p);
  assert.equal(r.status, 200);
  assert.equal(Number(r.headers['content-length']), 3000000);
  assert.equal(r.body.length, info.size);
  assert.equal(crc32c(r.body), info.crc32c);
  assert.equal(info.crc32cSigned, info.crc32c | 0);
  assert.ok(r.body.equals(generator.read('some seed', 0, 3000000)));
  const g = await s.control('GET', '/generated?seed=abc&size=2G&name=big.bin');
  assert.deepEqual([g.path, g.size], ['/gen/abc/2147483648/big.bin', 2 ** 31]);
  assert.equal(g.crc32c, generator.info('abc', 2 ** 31).crc32c);
});

test('static files, placed files and HEAD', async () => {
  const hello = fs.readFileSync(__dirname + '/../data/static/hello.txt');
  const r = await s.get('/static/hello.txt');
  assert.ok(r.body.equals(hello));
  assert.equal((await s.get('/static/../accounts.json')).status, 404);
  assert.equal((await s.get('/static/%2e%2e/accounts.json')).status, 404);

  const placed = await s.control('PUT', '/files/some/where/file.json?contentType=application/json', Buffer.from('{"a":1}'));
  assert.deepEqual(placed, { path: '/some/where/file.json', size: 7, crc32c: crc32c('{"a":1}') });
  const got = await s.get('/some/where/file.json');
  assert.equal(got.body.toString(), '{"a":1}');
  assert.equal(got.headers['content-type'], 'application/json');
  const head = await s.request('/some/where/file.json', { method: 'HEAD' });
  assert.equal(head.headers['content-length'], '7');
  assert.equal(head.body.length, 0);
  await s.control('DELETE', '/files/some/where/file.json');
  assert.equal((await s.get('/some/where/file.json')).status, 404);
});

test('gzip, br and deflate bodies decode to the original, over both protocols', async () => {
  const hello = fs.readFileSync(__dirname + '/../data/static/hello.txt');
  const c = s.h2();
  for (const encoding of ['gzip', 'br', 'deflate']) {
    await s.control('POST', '/rules', { path: '/static/hello.txt', encoding });
    const r = await s.get('/static/hello.txt', { decodeBody: true });
    assert.equal(r.headers['content-encoding'], encoding);
    assert.equal(r.headers['content-length'], undefined);
    assert.ok(r.body.equals(hello), encoding);
    const r2 = await c.get('/static/hello.txt');
    assert.ok(require('zlib')[{ gzip: 'gunzipSync', br: 'brotliDecompressSync', deflate: 'inflateSync' }[encoding]](r2.body).equals(hello));
  }
  await c.close();
  await s.control('POST', '/rules', { path: '/static/hello.txt', encoding: 'auto' });
  const auto = await s.get('/static/hello.txt', { headers: { 'accept-encoding': 'gzip' }, decodeBody: true });
  assert.equal(auto.headers['content-encoding'], 'gzip');
  const none = await s.get('/static/hello.txt');
  assert.equal(none.headers['content-encoding'], undefined);
  await s.control('DELETE', '/rules');
  // A large generated file compresses as a stream.
  await s.control('POST', '/rules', { path: '/gen/z/*', encoding: 'gzip' });
  const big = await s.get('/gen/z/5000000', { decodeBody: true });
  assert.ok(big.body.equals(generator.read('z', 0, 5000000)));
  await s.control('DELETE', '/rules');
});

test('redirects: a chain ends at the target with only its headers', async () => {
  const first = await s.get('/redirect/3?to=/static/hello.txt');
  assert.equal(first.status, 302);
  assert.match(first.headers.location, /^\/redirect\/2\?/);
  const r = await s.get('/redirect/3?to=/echo', { maxRedirects: 5 });
  assert.equal(r.status, 200);
  assert.equal(r.headers['x-redirect-hop'], undefined);
  assert.equal((await s.get('/redirect/1?status=301&to=/echo')).status, 301);
});

test('repeated response headers, error pages and echo of POST bodies', async () => {
  const h = await s.get('/headers?Set-Cookie=x%3D1&Set-Cookie=y%3D2&X-One=1');
  const cookies = [];
  for (let i = 0; i < h.rawHeaders.length; i += 2) if (h.rawHeaders[i].toLowerCase() === 'set-cookie') cookies.push(h.rawHeaders[i + 1]);
  assert.deepEqual(cookies, ['x=1', 'y=2']);
  const nf = await s.get('/status/404');
  assert.equal(nf.status, 404);
  assert.match(nf.body.toString(), /404 Not Found/);
  const nc = await s.get('/status/204');
  assert.equal(nc.status, 204);
  assert.equal(nc.body.length, 0);
  assert.equal((await s.get('/no/such/thing')).status, 404);

  const form = await s.request('/echo', { method: 'POST', body: 'a=1&b=%20', headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  const e = JSON.parse(form.body);
  assert.deepEqual([e.method, e.body, e.headers['content-type']], ['POST', 'a=1&b=%20', 'application/x-www-form-urlencoded']);
  const bin = await s.request('/echo', { method: 'POST', body: Buffer.from([0xff, 0, 1]) });
  assert.equal(JSON.parse(bin.body).bodyBase64, Buffer.from([0xff, 0, 1]).toString('base64'));
});
