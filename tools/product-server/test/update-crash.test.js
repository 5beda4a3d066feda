'use strict';
// The update check with its setup download, and crash-dump uploads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { crc32c } = require('../lib/crc32c');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());
test.beforeEach(() => s.control('POST', '/reset'));

const check = '/update/3.1.5/?os=win&os-version=12.0.0&arch=x64';

test('update check modes', async () => {
  // No update: an empty version and no setup address.
  const none = JSON.parse((await s.get(check)).body);
  assert.deepEqual(none, { version: '' });
  // The older shape, the asked version without an address, is a mode of its own.
  await s.control('POST', '/update', { mode: 'same-version' });
  assert.deepEqual(JSON.parse((await s.get(check)).body), { version: '3.1.5' });

  const set = await s.control('POST', '/update', { mode: 'update', version: '3.2.0' });
  const up = JSON.parse((await s.get(check)).body);
  assert.deepEqual(up, { version: '3.2.0', url_win: `${s.base}/downloads/halvane-setup-3.2.0.exe` });
  assert.equal(set.url_win, up.url_win);
  // The newest version itself gets no update.
  assert.deepEqual(JSON.parse((await s.get('/update/3.2.0/?os=win')).body), { version: '' });

  await s.control('POST', '/update', { mode: 'non-object' });
  const other = JSON.parse((await s.get(check)).body);
  assert.ok(Array.isArray(other));

  await s.control('POST', '/update', { mode: 'raw', body: '<html>maintenance</html>', contentType: 'text/html' });
  assert.equal((await s.get(check)).body.toString(), '<html>maintenance</html>');
  await assert.rejects(s.control('POST', '/update', { mode: 'sometimes' }), /mode/);

  const [entry] = (await s.control('GET', '/log?prefix=/update/')).entries;
  assert.equal(entry.url, check);
});

test('the setup is a script that records its arguments', async () => {
  await s.control('POST', '/update', { mode: 'update', version: '3.2.0' });
  const url = JSON.parse((await s.get(check)).body).url_win;
  const r = await s.get(new URL(url).pathname);
  assert.equal(r.status, 200);
  const info = await s.control('GET', '/file-info?path=' + encodeURIComponent(new URL(url).pathname));
  assert.equal(crc32c(r.body), info.crc32c);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'setup-run-'));
  try {
    const setup = path.join(dir, 'Tamsor Halvane Setup.exe');
    fs.writeFileSync(setup, r.body, { mode: 0o700 });
    execFileSync(setup, ['/VERYSILENT', 'two words']);
    assert.equal(fs.readFileSync(path.join(dir, 'setup-args.txt'), 'utf8'), '/VERYSILENT\ntwo words\n');
    const record = path.join(dir, 'elsewhere.txt');
    execFileSync(setup, ['/VERYSILENT'], { env: { ...process.env, HALVANE_SETUP_RECORD: record } });
    assert.equal(fs.readFileSync(record, 'utf8'), '/VERYSILENT\n');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  assert.equal((await s.get('/downloads/../accounts.json')).status, 404);
  assert.equal((await s.get('/downloads/other.exe')).status, 404);
});

function multipart(boundary, parts) {
  const chunks = [];
  for (const p of parts) {
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"`
      + (p.filename ? `; filename="${p.filename}"\r\nContent-Type: ${p.type}` : '') + '\r\n\r\n'));
    chunks.push(Buffer.isBuffer(p.data) ? p.data : Buffer.from(p.data));
    chunks.push(Buffer.from('\r\n'));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return Buffer.concat(chunks);
}

test('crash uploads are recorded field by field', async () => {
  const zip = Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.from([0, 13, 10, 45, 45, 255])]);
  const boundary = '----------4f1e3c';
  const body = multipart(boundary, [
    { name: 'product', data: 'halvane' }, { name: 'platform', data: 'win' }, { name: 'version', data: '3.1.5' },
    { name: 'userID', data: '999999' },
    { name: 'files', filename: 'Tamsor Halvane 3.1.5 2026-01-02.zip', type: 'application/zip', data: zip },
  ]);
  const r = await s.request('/crash/', { method: 'POST', body, headers: { 'content-type': `multipart/form-data; boundary=${boundary}` } });
  assert.deepEqual(JSON.parse(r.body), { status: 'success' });
  const [c] = (await s.control('GET', '/crashes')).crashes;
  assert.deepEqual(c.fields, { product: 'halvane', platform: 'win', version: '3.1.5', userID: '999999' });
  assert.equal(c.files.length, 1);
  const f = c.files[0];
  assert.deepEqual([f.field, f.filename, f.contentType, f.size, f.crc32c], ['files', 'Tamsor Halvane 3.1.5 2026-01-02.zip', 'application/zip', zip.length, crc32c(zip)]);
  assert.ok(Buffer.from(f.base64, 'base64').equals(zip));

  const bad = await s.request('/crash/', { method: 'POST', body: 'a=1', headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  assert.equal(bad.status, 400);
  assert.equal(JSON.parse(bad.body).status, 'error');
  assert.equal((await s.control('GET', '/crashes')).crashes.length, 1);
  await s.control('DELETE', '/crashes');
  assert.equal((await s.control('GET', '/crashes')).crashes.length, 0);
});
