'use strict';
// Sign-in, the session cookie, sign-out, and hostile replies.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());
test.beforeEach(() => s.control('POST', '/reset'));

// The form exactly as the program builds it (every byte but [A-Za-z0-9_.~-] as %XX).
function enc(text) {
  return [...Buffer.from(text, 'utf8')].map((b) => (/[A-Za-z0-9_.~-]/.test(String.fromCharCode(b))
    ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0'))).join('');
}
const form = (user, password, extra = '') => 'os=win&os-version=12.0.0&arch=x64'
  + (user ? '&username=' + enc(user) + (password ? '&password=' + enc(password) : '') : '') + extra;

function login(body, cookie) {
  const headers = {};
  if (body) headers['content-type'] = 'application/x-www-form-urlencoded';
  if (cookie) headers.cookie = cookie;
  return s.request('/login/halvane/', { method: body ? 'POST' : 'GET', body, headers });
}

function sessionCookie(r) {
  const line = [].concat(r.headers['set-cookie'] || []).find((l) => l.startsWith('halvane_session='));
  return line;
}

test('signing in with each test account; the reply files and the cookie', async () => {
  const cases = [
    ['demo@halvane.test', 'halvane-demo', 'Demo', 'Demo User'],
    ['tester@halvane.test', 'Pa ss&w=rd~_1', 'Tess', 'Tess Tester'],
    ['UNICODE@halvane.test', 'pässwörd€', 'Jürgen', 'Jürgen Müller-Łukasz'],
  ];
  for (const [user, password, first, full] of cases) {
    const r = await login(form(user, password));
    assert.equal(r.status, 200, user);
    const body = JSON.parse(r.body);
    assert.equal(Object.keys(body)[0], 'status');
    assert.equal(body.status, 'success', user);
    assert.deepEqual(body.credentials_halvane_json,
      { username: user.toLowerCase(), firstname: first, fullname: full });
    assert.match(body.avatar_png, /^[A-Za-z0-9+/]+=*$/); // one line of Base64
    assert.ok(Buffer.from(body.avatar_png, 'base64').subarray(0, 8).equals(Buffer.from('89504e470d0a1a0a', 'hex')));
    const cookie = sessionCookie(r);
    assert.match(cookie, /^halvane_session=[0-9a-f]{64}; Expires=(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT; Path=\/; HttpOnly; Secure$/);
    const expires = Date.parse(/Expires=([^;]+)/.exec(cookie)[1]);
    assert.ok(expires > Date.now() + 24 * 3600 * 1000);
  }
});

test('the expiry attribute of the session cookie is spelt as set, for sign-in and sign-out', async () => {
  for (const name of ['expires', 'Expires']) {
    await s.control('POST', '/session-cookie', { expires: name });
    const r = await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'));
    const cookie = sessionCookie(r);
    assert.match(cookie, new RegExp(`^halvane_session=[0-9a-f]{64}; ${name}=[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} `), name);
    // The stored session keeps the spelling too.
    const again = await login('', cookie.split(';')[0]);
    assert.ok(sessionCookie(again).includes(`; ${name}=`), name);
    const out = await s.get('/logout/', { headers: { cookie: cookie.split(';')[0] } });
    assert.ok(sessionCookie(out).startsWith(`halvane_session=deleted; ${name}=Thu, 01 Jan 1970`), name);
  }
  await assert.rejects(s.control('POST', '/session-cookie', { expires: 'EXPIRES' }), /expires/);
  await s.control('POST', '/reset');
  assert.deepEqual(await s.control('GET', '/session-cookie'), { expires: 'Expires' });
});

test('wrong, missing and unknown credentials give an error with a message', async () => {
  for (const body of [form('tester@halvane.test', 'wrong'), form('nobody@halvane.test', 'x'),
    form('tester@halvane.test', ''), form('', ''), '']) {
    const r = await login(body);
    assert.equal(r.status, 200);
    const json = JSON.parse(r.body);
    assert.equal(json.status, 'error', body);
    assert.ok(json.message.length > 0);
    assert.equal(r.headers['set-cookie'], undefined);
  }
});

test('the stored session signs in by cookie, an unchanged avatar is not sent again', async () => {
  const first = await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'));
  const token = /halvane_session=([0-9a-f]+)/.exec(sessionCookie(first))[1];
  const avatar = Buffer.from(JSON.parse(first.body).avatar_png, 'base64');
  const cookie = `halvane_session=${token}`;

  const byGet = JSON.parse((await login('', cookie)).body);
  assert.equal(byGet.status, 'success');
  assert.equal(byGet.credentials_halvane_json.username, 'tester@halvane.test');
  assert.ok(byGet.avatar_png);

  const md5 = crypto.createHash('md5').update(avatar).digest('hex');
  const withDigest = await login('&avatar=' + md5, cookie);
  const body = JSON.parse(withDigest.body);
  assert.equal(body.status, 'success');
  assert.equal(body.avatar_png, undefined);
  assert.ok(sessionCookie(withDigest).startsWith(cookie + ';'));

  assert.equal(JSON.parse((await login('', 'halvane_session=0000')).body).status, 'error');
});

test('authenticated paths answer 401 without the cookie; sign-out ends the session', async () => {
  await s.control('PUT', '/files/private/data.json?auth=1', Buffer.from('{"secret":1}'));
  assert.equal((await s.get('/private/data.json')).status, 401);
  const r = await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'));
  const cookie = sessionCookie(r).split(';')[0];
  const ok = await s.get('/private/data.json', { headers: { cookie: 'other=1; ' + cookie } });
  assert.equal(ok.status, 200);
  assert.equal((await s.control('GET', '/sessions')).sessions.length, 1);

  const out = await s.get('/logout/', { headers: { cookie } });
  assert.equal(out.status, 200);
  assert.deepEqual(JSON.parse(out.body), { status: 'success' });
  assert.match(sessionCookie(out), /^halvane_session=deleted; Expires=Thu, 01 Jan 1970 00:00:01 GMT;/);
  assert.equal((await s.get('/private/data.json', { headers: { cookie } })).status, 401);
  assert.equal((await s.control('GET', '/sessions')).sessions.length, 0);
  // Signing out without a session is harmless.
  assert.equal((await s.get('/logout/')).status, 200);
});

test('sessions survive a restart of the server; only token digests are stored', async () => {
  const state = fs.mkdtempSync(path.join(require('os').tmpdir(), 'product-server-restart-'));
  const one = await startServer({ state, keepState: true });
  const r = await one.request('/login/halvane/', { method: 'POST', body: form('demo@halvane.test', 'halvane-demo') });
  const cookie = sessionCookie(r).split(';')[0];
  await one.stop();
  const saved = fs.readFileSync(path.join(state, 'sessions.json'), 'utf8');
  assert.ok(!saved.includes(cookie.split('=')[1]));
  assert.equal((fs.statSync(path.join(state, 'sessions.json')).mode & 0o777), 0o600);
  const two = await startServer({ state });
  try {
    const again = JSON.parse((await two.request('/login/halvane/', { headers: { cookie } })).body);
    assert.equal(again.status, 'success');
  } finally {
    await two.stop();
  }
});

test('accounts are kept as salted hashes, never in the clear', async () => {
  const file = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'data', 'accounts.json'), 'utf8'));
  const salts = new Set();
  for (const a of file.accounts) {
    assert.equal(typeof a.password, 'object', a.username);
    assert.equal(a.password.kdf, 'scrypt');
    salts.add(a.password.salt);
  }
  assert.equal(salts.size, file.accounts.length);
  // A clear password given through the control endpoint is hashed at once.
  await s.control('POST', '/accounts', { username: 'added@halvane.test', password: 'added pw', firstname: 'Ada', avatar: 'none' });
  const r = JSON.parse((await login(form('added@halvane.test', 'added pw'))).body);
  assert.deepEqual(r, { status: 'success', credentials_halvane_json: { username: 'added@halvane.test', firstname: 'Ada', fullname: 'Ada' } });
  assert.ok(!JSON.stringify(await s.control('GET', '/accounts')).includes('added pw'));
});

test('hostile reply members and reply overrides', async () => {
  const hostile = JSON.parse((await login(form('hostile@halvane.test', 'hostile'))).body);
  for (const name of ['../evil_txt', '..\\evil_txt', '/tmp/evil_txt', '.hidden_txt', 'sub/dir_txt', 'notes_txt', 'noseparator', 'a_json_json'])
    assert.ok(name in hostile, name);

  await s.control('POST', '/login-reply', {
    members: { '../../escape_txt': 'eA==' }, omit: ['avatar_png'],
    setCookie: ['halvane_session={token}; expires=Wed, 21 Oct 2099 07:28:00 GMT; path=/'],
    extraSetCookie: ['theme=dark; Path=/'], times: 1,
  });
  const r = await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'));
  const body = JSON.parse(r.body);
  assert.equal(body['../../escape_txt'], 'eA==');
  assert.equal(body.avatar_png, undefined);
  const cookies = [].concat(r.headers['set-cookie']);
  assert.match(cookies[0], /^halvane_session=[0-9a-f]{64}; expires=Wed, 21 Oct 2099 07:28:00 GMT; path=\/$/);
  assert.equal(cookies[1], 'theme=dark; Path=/');
  // Spent after one reply.
  assert.ok(JSON.parse((await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'))).body).avatar_png);

  await s.control('POST', '/login-reply', { status: 'error', message: 'Account locked.' });
  assert.deepEqual(JSON.parse((await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'))).body),
    { status: 'error', message: 'Account locked.' });
  await s.control('POST', '/login-reply', { rawBody: 'not json' });
  assert.equal((await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'))).body.toString(), 'not json');
  await s.control('DELETE', '/login-reply');
  assert.equal(JSON.parse((await login(form('tester@halvane.test', 'Pa ss&w=rd~_1'))).body).status, 'success');
});

test('the sign-in path needs the application id "halvane"', async () => {
  assert.equal((await s.request('/login/other/', { method: 'POST', body: form('tester@halvane.test', 'x') })).status, 404);
});
