'use strict';
// What the control endpoint tells the stand-in installers: an exit code, a
// time to take and output to print.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

async function signIn() {
  const body = 'username=demo%40halvane.test&password=halvane-demo';
  const r = await s.request('/login/halvane/', {
    method: 'POST', body, headers: { 'content-type': 'application/x-www-form-urlencoded' },
  });
  return [].concat(r.headers['set-cookie']).find((l) => l.startsWith('halvane_session=')).split(';')[0];
}

/** The installer of a product as the download job gets it: from its list's address. */
async function installerOf(id, cookie) {
  const r = await s.get(`/products/urls/3.2.0/windows/${id}/`, { headers: { cookie } });
  const list = JSON.parse(r.body.toString('utf8'));
  const entry = list.files.find((f) => f.NAME.startsWith('$tmp$/'));
  const body = (await s.get(new URL(list.urls[String(entry.CRC32C | 0)]).pathname)).body;
  assert.equal(body.length, entry.SIZE);
  return body;
}

function run(script, dir) {
  const exe = path.join(dir, `setup-${Math.random().toString(16).slice(2)}.exe`);
  fs.writeFileSync(exe, script, { mode: 0o700 });
  const env = { PATH: process.env.PATH, HOME: dir, HALVANE_VST3_DIR: path.join(dir, 'vst3'),
                HALVANE_AAX_DIR: path.join(dir, 'aax'), HALVANE_CLAP_DIR: path.join(dir, 'clap') };
  const start = Date.now();
  const r = spawnSync(exe, ['/verysilent', '/sp-', `/DIR=${path.join(dir, 'vst 2')}`],
                      { env, maxBuffer: 64 * 1024 * 1024 });
  return { status: r.status, stdout: r.stdout, ms: Date.now() - start };
}

test('the server sets exit code, duration and output of a product installer', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'installers-test-'));
  try {
    const cookie = await signIn();
    const plain = await installerOf(227757, cookie);
    let r = run(plain, dir);
    assert.equal(r.status, 0);
    assert.equal(r.stdout.length, 0);
    assert.ok(fs.existsSync(path.join(dir, 'vst 2', 'Meskar.dll')));

    await s.control('POST', '/installers', { product: '227757', exit: 1, delayMs: 300, outputBytes: 1 << 20 });
    const changed = await installerOf(227757, cookie);
    assert.notDeepEqual(changed, plain);
    fs.rmSync(path.join(dir, 'vst 2'), { recursive: true });
    r = run(changed, dir);
    assert.equal(r.status, 1);
    assert.equal(r.stdout.length, 1 << 20);
    assert.ok(r.ms >= 300, `took ${r.ms} ms`);
    assert.ok(!fs.existsSync(path.join(dir, 'vst 2')), 'a failing installer writes nothing');

    // Other products keep theirs; a setting for all reaches them.
    const varnel = await installerOf(251439, cookie);
    await s.control('POST', '/installers', { exit: 2 });
    assert.equal(run(await installerOf(251439, cookie), dir).status, 2);
    assert.equal(run(await installerOf(227757, cookie), dir).status, 1);   // its own setting stays

    await s.control('DELETE', '/installers');
    assert.deepEqual(await installerOf(251439, cookie), varnel);
    assert.deepEqual(await installerOf(227757, cookie), plain);

    await assert.rejects(s.control('POST', '/installers', { exit: 256 }), /exit/);
    await assert.rejects(s.control('POST', '/installers', { delayMs: -1 }), /delayMs/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
