'use strict';
// The server stops with its parent, its standard input, or SIGTERM; the
// control server answers loopback clients only.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');
const { startServer, SERVER } = require('../testing/client');

function exited(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null) return resolve(proc.exitCode);
    proc.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

async function waitGone(pid, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (!alive(pid)) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

test('closing standard input stops the server', async () => {
  const s = await startServer();
  s.proc.stdin.end();
  assert.equal(await exited(s.proc), 0);
  await s.stop();
});

test('SIGTERM stops the server', async () => {
  const s = await startServer();
  s.proc.kill('SIGTERM');
  assert.equal(await exited(s.proc), 0);
  await s.stop();
});

test('the server stops when its parent goes away, with stdin not a pipe', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'product-server-parent-'));
  try {
    // A shell starts the server in the background and exits at once.
    const out = execFileSync('sh', ['-c', `"${process.execPath}" "${SERVER}" --state "${state}" --parent $$ </dev/null >"${state}/line" 2>&1 & echo $!`]);
    const pid = Number(out.toString().trim());
    assert.ok(await waitGone(pid), 'server still running after its parent left');
    assert.match(fs.readFileSync(path.join(state, 'server.log'), 'utf8'), /parent process went away/);
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
});

test('a bad command line fails with a message', async () => {
  const proc = spawn(process.execPath, [SERVER], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  assert.equal(await exited(proc), 1);
  assert.match(err, /--state/);
});

test('certificates in a shared folder are made once and reused', async () => {
  const certs = fs.mkdtempSync(path.join(os.tmpdir(), 'product-server-certs-'));
  try {
    const a = await startServer({ args: ['--certs', certs] });
    const caA = fs.readFileSync(a.ca, 'utf8');
    await a.stop();
    const b = await startServer({ args: ['--certs', certs] });
    try {
      assert.equal(b.ca, path.join(certs, 'ca.pem'));
      assert.equal(fs.readFileSync(b.ca, 'utf8'), caA);
      assert.equal((await b.get('/echo')).status, 200);
    } finally {
      await b.stop();
    }
    assert.deepEqual(fs.readdirSync(certs).sort(), ['ca.pem', 'server.key', 'server.pem']);
    assert.equal(fs.statSync(path.join(certs, 'server.key')).mode & 0o777, 0o600);
  } finally {
    fs.rmSync(certs, { recursive: true, force: true });
  }
});
