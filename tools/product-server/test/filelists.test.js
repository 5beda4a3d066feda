'use strict';
// Product file lists, download addresses and the stand-in installers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { startServer, h1 } = require('../testing/client');
const { crc32c } = require('../lib/crc32c');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

async function signIn(user = 'demo@halvane.test', password = 'halvane-demo') {
  const body = `username=${encodeURIComponent(user)}&password=${encodeURIComponent(password)}`;
  const r = await s.request('/login/halvane/', {
    method: 'POST', body, headers: { 'content-type': 'application/x-www-form-urlencoded' },
  });
  const line = [].concat(r.headers['set-cookie'] || []).find((l) => l.startsWith('halvane_session='));
  assert.ok(line, 'no session cookie');
  return line.split(';')[0];
}

async function getJson(p, cookie) {
  const r = await s.get(p, { headers: cookie ? { cookie } : {} });
  const body = r.body.toString('utf8');
  return { status: r.status, body, json: r.status === 200 ? JSON.parse(body) : null };
}

const listOf = (id, cookie) => getJson(`/products/list/windows/${id}.json`, cookie);
const urlsOf = (id, cookie) => getJson(`/products/urls/3.2.0/windows/${id}/`, cookie);
const signed = (crc) => String(crc | 0);

test('lists need a session and an owned product', async () => {
  assert.equal((await listOf(251439)).status, 401);
  assert.equal((await urlsOf(251439)).status, 401);

  const cookie = await signIn();
  assert.equal((await listOf(999999, cookie)).status, 404);
  // Orbis is not owned by the noavatar account.
  assert.equal((await urlsOf(240001, await signIn('noavatar@halvane.test', 'no-avatar'))).status, 404);
});

test('a list: last_modification first, sizes, dates and checksums, no addresses', async () => {
  const cookie = await signIn();
  const { json, body } = await listOf(300101, cookie);
  assert.ok(body.startsWith('{"last_modification":'), body.slice(0, 40));
  assert.equal(json.last_modification, '2024-09-01 10:00:00');
  assert.equal(json.urls, undefined);
  assert.equal(json.total_length, json.files.reduce((sum, f) => sum + f.SIZE, 0));

  for (const f of json.files) {
    assert.match(f.NAME, /^\$varnel\$\/(Presets|Samples)\/Deep Space\//);
    assert.equal(f.MTIME, '2024-09-01T10:00:00Z');
    assert.ok(Number.isInteger(f.CRC32C) && f.CRC32C >= 0 && f.CRC32C < 2 ** 32);
  }
  // A few files of 100 MB or more.
  assert.ok(json.files.filter((f) => f.SIZE >= 100 * 1024 * 1024).length >= 3);

  // Thousands of small files in the factory library.
  const factory = (await listOf(230447, cookie)).json;
  assert.ok(factory.files.length >= 3000);
  assert.ok(factory.files.filter((f) => f.SIZE < 4096).length >= 3000);

  // No content on this platform.
  const none = (await listOf(300106, cookie)).json;
  assert.equal(none.total_length, 0);
  assert.deepEqual(none.files, []);
});

test('the edge cases of the list format', async () => {
  const cookie = await signIn();
  const { json } = await urlsOf(300102, cookie);
  const names = json.files.map((f) => f.NAME);
  assert.ok(names.some((n) => n.endsWith('.nksf')));
  assert.ok(names.some((n) => n.includes('$nks_system$')));
  assert.ok(json.files.some((f) => !('MTIME' in f)), 'a file without MTIME');
  const high = json.files.find((f) => f.NAME.endsWith('High.vrs'));
  assert.ok(high.CRC32C >= 2 ** 31);
  assert.ok(Number(signed(high.CRC32C)) < 0);
  assert.ok(json.urls[signed(high.CRC32C)]);

  // Equal content, one address.
  const copy = json.files.find((f) => f.NAME.endsWith('01 copy.fxp'));
  const original = json.files.find((f) => f.NAME.endsWith('Analog Dreams 01.fxp'));
  assert.equal(copy.CRC32C, original.CRC32C);
  assert.equal(Object.keys(json.urls).length, new Set(json.files.map((f) => f.CRC32C)).size);

  // The dropped kinds do not count into the total.
  const kept = json.files.filter((f) => !/\.nksf$/i.test(f.NAME) && !f.NAME.includes('$nks_system$'));
  assert.equal(json.total_length, kept.reduce((sum, f) => sum + f.SIZE, 0));
});

test('download addresses deliver the listed bytes without a cookie, while the session lasts', async () => {
  const cookie = await signIn();
  const { json } = await urlsOf(300102, cookie);
  for (const f of json.files.filter((x) => x.SIZE < 200000)) {
    const url = json.urls[signed(f.CRC32C)];
    assert.match(url, /^https:\/\/127\.0\.0\.1:\d+\/dl\/[0-9a-f]{32}\/300102\/\d+\//);
    const r = await h1(url, s.caPem);
    assert.equal(r.status, 200, f.NAME);
    const bytes = r.body;
    assert.equal(bytes.length, f.SIZE, f.NAME);
    assert.equal(crc32c(bytes) >>> 0, f.CRC32C, f.NAME);
  }

  // The control server knows the size and checksum of an address.
  const some = json.urls[signed(json.files[0].CRC32C)];
  const info = await s.control('GET', '/file-info?path=' + encodeURIComponent(new URL(some).pathname));
  assert.equal(info.size, json.files[0].SIZE);

  // After signing out the address no longer works.
  await s.get('/logout/', { headers: { cookie } });
  assert.equal((await h1(some, s.caPem)).status, 403);
  const forged = some.replace(/\/dl\/[0-9a-f]{32}\//, '/dl/' + '0'.repeat(32) + '/');
  assert.equal((await h1(forged, s.caPem)).status, 403);
});

test('the lists follow a catalogue replaced through the control endpoint', async () => {
  const cookie = await signIn();
  const before = (await listOf(300101, cookie)).json;
  const catalogue = await s.control('GET', '/catalogue/demo@halvane.test');
  const exp = catalogue.data['7'].exp;
  exp.find((p) => p.PRODUCT_ID === '300101').LAST_MODIFICATION = '2025-01-02 03:04:05';
  exp.splice(exp.findIndex((p) => p.PRODUCT_ID === '300102'), 1);
  exp.push({ PRODUCT_ID: '300199', CATEGORY: 'exp', FAMILY: 'VARNEL', DISPLAY_NAME: 'New_Pack',
             VERSION: '1.0.0', LAST_MODIFICATION: '2025-02-03 04:05:06' });
  await s.control('PUT', '/catalogue/demo@halvane.test', catalogue);

  // A changed LAST_MODIFICATION: the list and every MTIME follow it, in both lists.
  for (const get of [listOf, urlsOf]) {
    const { json } = await get(300101, cookie);
    assert.equal(json.last_modification, '2025-01-02 03:04:05');
    assert.deepEqual(json.files.map((f) => f.NAME), before.files.map((f) => f.NAME));
    for (const f of json.files) assert.equal(f.MTIME, '2025-01-02T03:04:05Z');
  }
  // A product gone from the replacement is no longer owned; a new one gets a
  // list generated like the others, and its addresses deliver the listed bytes.
  assert.equal((await listOf(300102, cookie)).status, 404);
  const added = (await urlsOf(300199, cookie)).json;
  assert.equal(added.last_modification, '2025-02-03 04:05:06');
  assert.ok(added.files.length > 0);
  for (const f of added.files) {
    assert.match(f.NAME, /^\$varnel\$\/(Presets|Samples)\/New Pack\//);
    const r = await h1(added.urls[signed(f.CRC32C)], s.caPem);
    assert.equal(r.status, 200, f.NAME);
    assert.equal(crc32c(r.body) >>> 0, f.CRC32C, f.NAME);
  }

  // Dropping the replacement brings the described lists back.
  await s.control('DELETE', '/catalogue');
  assert.deepEqual((await listOf(300101, cookie)).json, before);
  assert.equal((await listOf(300199, cookie)).status, 404);
  assert.equal((await listOf(300102, cookie)).status, 200);
});

test('the installer writes versioned plug-in binaries and honours its arguments', async (t) => {
  const cookie = await signIn();
  const { json } = await urlsOf(251439, cookie);
  const entry = json.files.find((f) => f.NAME.startsWith('$tmp$/') && f.NAME.endsWith('.exe'));
  assert.equal(entry.NAME, '$tmp$/Varnel Setup.exe');
  assert.equal((await urlsOf(300101, cookie)).json.files.filter((f) => f.NAME.startsWith('$tmp$/')).length, 0);

  const r = await h1(json.urls[signed(entry.CRC32C)], s.caPem);
  const script = r.body;
  assert.equal(crc32c(script) >>> 0, entry.CRC32C);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'installer-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const exe = path.join(dir, 'Varnel Setup.exe');
  fs.writeFileSync(exe, script, { mode: 0o700 });
  const env = {
    PATH: process.env.PATH, HOME: path.join(dir, 'home'),
    HALVANE_VST3_DIR: path.join(dir, 'vst3'), HALVANE_AAX_DIR: path.join(dir, 'aax'),
    HALVANE_CLAP_DIR: path.join(dir, 'clap'), HALVANE_INSTALLER_RECORD: path.join(dir, 'args.txt'),
  };
  const vst2 = path.join(dir, 'my vst plugins');

  const version = (file) => {
    const data = fs.readFileSync(file);
    const at = data.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
    assert.ok(at >= 0, 'no version block in ' + file);
    assert.equal(data.readUInt32LE(at + 4), 0x00010000);
    const ms = data.readUInt32LE(at + 8);
    const ls = data.readUInt32LE(at + 12);
    return `${ms >>> 16}.${ms & 0xffff}.${ls >>> 16}`;
  };

  // As the program runs it: silent, the VST2 folder quoted, with a blank.
  let run = spawnSync(exe, ['/verysilent', '/sp-', `/DIR="${vst2}"`], { env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '');
  assert.equal(version(path.join(vst2, 'Varnel.dll')), '3.2.1');
  assert.equal(version(path.join(dir, 'vst3/Varnel.vst3/Contents/x86_64-win/Varnel.vst3')), '3.2.1');
  assert.equal(version(path.join(dir, 'aax/Varnel.aaxplugin/Contents/x64/Varnel.aaxplugin')), '3.2.1');
  assert.equal(version(path.join(dir, 'clap/Varnel.clap')), '3.2.1');
  assert.equal(fs.readFileSync(env.HALVANE_INSTALLER_RECORD, 'utf8'), `/verysilent\n/sp-\n/DIR="${vst2}"\n`);

  // The folder split at its blank, and letters in other case.
  fs.rmSync(vst2, { recursive: true });
  run = spawnSync(exe, ['/VERYSILENT', '/SP-', `/DIR="${path.join(dir, 'my')}`, 'vst plugins"'], { env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(fs.existsSync(path.join(vst2, 'Varnel.dll')));

  // Without /DIR the VST2 binary goes to the VST2 folder of the environment, else ~/.vst.
  run = spawnSync(exe, ['/verysilent'], { env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(fs.existsSync(path.join(dir, 'home/.vst/Varnel.dll')));

  // Not silent: it talks; without /sp- it asks, and no answer cancels.
  const other = { ...env, HALVANE_CLAP_DIR: path.join(dir, 'clap2') };
  run = spawnSync(exe, ['/sp-'], { env: other, encoding: 'utf8' });
  assert.equal(run.status, 0);
  assert.match(run.stdout, /Setup has finished installing Varnel 3\.2\.1\./);
  fs.rmSync(other.HALVANE_CLAP_DIR, { recursive: true });
  run = spawnSync(exe, [], { env: other, encoding: 'utf8', input: '' });
  assert.equal(run.status, 1);
  assert.match(run.stdout, /This will install Varnel 3\.2\.1\. Do you wish to continue\?/);
  assert.ok(!fs.existsSync(other.HALVANE_CLAP_DIR));

  // A failing installer writes nothing.
  run = spawnSync(exe, ['/verysilent', '/sp-'], { env: { ...other, HALVANE_INSTALLER_EXIT: '3' }, encoding: 'utf8' });
  assert.equal(run.status, 3);
  assert.ok(!fs.existsSync(other.HALVANE_CLAP_DIR));

  // Only the formats the product has: Orbis brings VST3 and CLAP.
  const orbis = (await urlsOf(240001, cookie)).json;
  const orbisInstaller = orbis.files.find((f) => f.NAME.endsWith('Setup.exe'));
  const body = (await h1(orbis.urls[signed(orbisInstaller.CRC32C)], s.caPem)).body.toString('utf8');
  assert.ok(body.includes('Orbis.vst3/Contents/x86_64-win/Orbis.vst3'));
  assert.ok(body.includes('Orbis.clap'));
  assert.ok(!body.includes('Orbis.dll') && !body.includes('Orbis.aaxplugin'));
});

test('download addresses outlive a restart with the same state, as the session does', async () => {
  // A queue whose lists came before the server restarted goes on with the
  // addresses it holds: they stand for the session, which is still there.
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'product-server-dl-restart-'));
  const one = await startServer({ state, keepState: true });
  let two;
  try {
    const body = 'username=demo%40halvane.test&password=halvane-demo';
    const r = await one.request('/login/halvane/', {
      method: 'POST', body, headers: { 'content-type': 'application/x-www-form-urlencoded' },
    });
    const cookie = [].concat(r.headers['set-cookie']).find((l) => l.startsWith('halvane_session=')).split(';')[0];
    const list = JSON.parse((await one.get('/products/urls/3.2.0/windows/300102/', { headers: { cookie } })).body.toString());
    const f = list.files.find((x) => x.SIZE < 200000);
    const address = new URL(list.urls[signed(f.CRC32C)]).pathname;
    await one.stop();
    assert.equal((fs.statSync(path.join(state, 'download-key')).mode & 0o777), 0o600);

    two = await startServer({ state, keepState: true });
    const again = await two.get(address);
    assert.equal(again.status, 200);
    assert.equal(crc32c(again.body) >>> 0, f.CRC32C);

    // Signed out, the address ends, restart or not.
    await two.get('/logout/', { headers: { cookie } });
    assert.equal((await two.get(address)).status, 403);
  } finally {
    if (two) await two.stop();
    fs.rmSync(state, { recursive: true, force: true });
  }
});
