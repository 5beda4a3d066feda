'use strict';
// A throw-away certificate authority and a server certificate for
// 127.0.0.1 and localhost, made with the openssl command-line tool. They are
// kept in the given folder and reused while they are there and valid.

const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const { execFileSync } = require('child_process');

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

function stillValid(dir) {
  try {
    const cert = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
    const ca = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'ca.pem')));
    fs.accessSync(path.join(dir, 'server.key'), fs.constants.R_OK);
    return cert.checkIssued(ca) && cert.verify(ca.publicKey)
      && new Date(cert.validTo).getTime() > Date.now() + 24 * 3600 * 1000
      && cert.checkIP('127.0.0.1') !== undefined;
  } catch {
    return false;
  }
}

/** Makes sure `dir` holds ca.pem, server.pem and server.key; returns their paths. */
function ensure(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const files = {
    ca: path.join(dir, 'ca.pem'),
    cert: path.join(dir, 'server.pem'),
    key: path.join(dir, 'server.key'),
  };
  if (stillValid(dir)) return files;

  // Servers started at the same moment share the folder: one of them makes the
  // set while the others wait for it, so nobody mixes one server's key with
  // another's certificate or CA.
  const lock = path.join(dir, '.lock');
  const deadline = Date.now() + 120000;
  for (;;) {
    try {
      fs.mkdirSync(lock);
      break;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      if (stillValid(dir)) return files;
      try {
        if (Date.now() - fs.statSync(lock).mtimeMs > 60000) fs.rmSync(lock, { recursive: true, force: true });
      } catch { /* gone meanwhile */ }
      if (Date.now() > deadline) throw new Error('timed out waiting for the test certificates in ' + dir);
      sleep(50);
    }
  }
  try {
    if (!stillValid(dir)) make(dir);
  } finally {
    fs.rmSync(lock, { recursive: true, force: true });
  }
  return files;
}

function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function make(dir) {
  // Made in a private folder beside the target and moved into place, so no
  // reader ever sees half-written files.
  const work = fs.mkdtempSync(path.join(dir, '.certs-'));
  try {
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '30',
      '-subj', '/CN=Halvane stand-in test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], work);
    openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], work);
    fs.writeFileSync(path.join(work, 'ext.cnf'),
      'subjectAltName=IP:127.0.0.1,DNS:localhost\n'
      + 'basicConstraints=critical,CA:FALSE\n'
      + 'keyUsage=critical,digitalSignature,keyEncipherment\n'
      + 'extendedKeyUsage=serverAuth\n');
    openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-set_serial', '0x' + crypto.randomBytes(8).toString('hex'),
      '-out', 'server.pem', '-days', '30', '-extfile', 'ext.cnf'], work);
    fs.chmodSync(path.join(work, 'ca.pem'), 0o644);
    fs.chmodSync(path.join(work, 'server.key'), 0o600);
    // The CA's key is not needed any more: nothing else can be signed with it.
    fs.rmSync(path.join(work, 'ca.key'));
    for (const name of ['server.key', 'server.pem', 'ca.pem'])
      fs.renameSync(path.join(work, name), path.join(dir, name));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { ensure };
