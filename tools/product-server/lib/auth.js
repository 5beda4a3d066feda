'use strict';
// Accounts, password hashes and sessions.
//
// Accounts come from a JSON file ({"accounts": [...]}, see README.md). A
// password is kept only as a salted scrypt hash; make one with
// `node tools/product-server/hash-password.js`. Sessions are random tokens
// handed out in the cookie "halvane_session"; the server keeps only their
// SHA-256 digests, in the state folder, so a session survives a restart of
// the server (the program's stored-session sign-in needs that).

const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

const COOKIE = 'halvane_session';
const SESSION_DAYS = 30;
const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };

function hashPassword(password, salt = crypto.randomBytes(16)) {
  const hash = crypto.scryptSync(String(password).normalize('NFC'), salt, SCRYPT.keylen,
    { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p });
  return { kdf: 'scrypt', N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p, salt: salt.toString('base64'), hash: hash.toString('base64') };
}

function verifyPassword(record, password) {
  return new Promise((resolve) => {
    if (!record || record.kdf !== 'scrypt') return resolve(false);
    const expected = Buffer.from(record.hash, 'base64');
    crypto.scrypt(String(password).normalize('NFC'), Buffer.from(record.salt, 'base64'), expected.length,
      { N: record.N, r: record.r, p: record.p, maxmem: 256 * 1024 * 1024 }, (err, got) => {
        resolve(!err && got.length === expected.length && crypto.timingSafeEqual(got, expected));
      });
  });
}

function digest(token) {
  return crypto.createHash('sha256').update(String(token)).digest('hex');
}

/** "Wed, 21 Oct 2026 07:28:00 GMT", as servers write cookie expiry dates. */
function httpDate(date) {
  return date.toUTCString();
}

class Accounts {
  constructor(file) {
    this.file = file;
    this.load();
  }

  load() {
    this.byName = new Map();
    const json = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    for (const a of json.accounts || []) this.put(a);
  }

  put(account) {
    if (!account || typeof account.username !== 'string' || !account.username)
      throw new Error('an account needs a username');
    if (typeof account.password === 'string') throw new Error('passwords are stored as hashes only');
    this.byName.set(account.username.toLowerCase(), account);
  }

  get(username) {
    return this.byName.get(String(username).toLowerCase()) || null;
  }

  list() {
    return [...this.byName.values()].map((a) => ({ username: a.username, firstname: a.firstname, fullname: a.fullname }));
  }
}

class Sessions {
  constructor(file) {
    this.file = file;
    this.map = new Map(); // digest -> { username, created, expires }
    try {
      const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
      for (const [k, v] of Object.entries(saved)) if (v.expires > Date.now()) this.map.set(k, v);
    } catch { /* none yet */ }
  }

  save() {
    const tmp = this.file + '.tmp';
    fs.writeFileSync(tmp, JSON.stringify(Object.fromEntries(this.map)), { mode: 0o600 });
    fs.renameSync(tmp, this.file);
  }

  /** Starts a session for `username`; returns { token, expires }. */
  create(username) {
    const token = crypto.randomBytes(32).toString('hex');
    const expires = Date.now() + SESSION_DAYS * 24 * 3600 * 1000;
    this.map.set(digest(token), { username, created: Date.now(), expires });
    this.save();
    return { token, expires: new Date(expires) };
  }

  lookup(token) {
    if (!token) return null;
    const s = this.map.get(digest(token));
    if (!s) return null;
    if (s.expires <= Date.now()) {
      this.map.delete(digest(token));
      return null;
    }
    return { ...s, token };
  }

  /** The session whose stored digest is `d`, while it lasts (without its token). */
  lookupDigest(d) {
    const s = this.map.get(d);
    if (!s || s.expires <= Date.now()) return null;
    return { ...s };
  }

  /** The stored digests of the sessions. */
  digests() {
    return [...this.map.keys()];
  }

  end(token) {
    if (token && this.map.delete(digest(token))) this.save();
  }

  clear() {
    this.map.clear();
    this.save();
  }

  list() {
    return [...this.map.values()].map(({ username, created, expires }) => ({ username, created, expires }));
  }
}

/** The session cookie; `expiresName` spells its expiry attribute ("Expires" or "expires"). */
function sessionCookie(token, expires, expiresName = 'Expires') {
  return `${COOKIE}=${token}; ${expiresName}=${httpDate(expires)}; Path=/; HttpOnly; Secure`;
}

function deletedCookie(expiresName = 'Expires') {
  return `${COOKIE}=deleted; ${expiresName}=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Path=/; HttpOnly; Secure`;
}

function statePath(state) {
  return path.join(state, 'sessions.json');
}

module.exports = {
  digest, COOKIE, hashPassword, verifyPassword, Accounts, Sessions, sessionCookie, deletedCookie, httpDate, statePath,
};
