'use strict';
// Sign-in and sign-out: "/login/halvane/" and "/logout/", the session
// cookie, and control endpoints to add accounts and to make replies hostile.

const crypto = require('crypto');
const auth = require('../lib/auth');
const png = require('../lib/png');

const APP_ID = 'halvane';

function setup(app) {
  const accounts = new auth.Accounts(app.options.accounts);
  const sessions = new auth.Sessions(auth.statePath(app.state));
  let override = null;
  // How the session cookie spells its expiry attribute (POST /session-cookie).
  const EXPIRES_NAMES = ['Expires', 'expires'];
  let expiresName = EXPIRES_NAMES[0];
  let dummy = null; // checked for unknown users, so they take as long as known ones

  app.sessionLookup = (req) => sessions.lookup(req.cookies[auth.COOKIE]);
  app.auth = { accounts, sessions, COOKIE: auth.COOKIE };

  function avatarOf(account) {
    const a = account.avatar === undefined ? 'generated' : account.avatar;
    if (a === 'none' || a === null) return null;
    if (a === 'generated') return png.avatar(account.username);
    if (a && typeof a.base64 === 'string') return Buffer.from(a.base64, 'base64');
    return null;
  }

  function takeOverride() {
    if (!override) return null;
    const o = override;
    if (o.times !== undefined && --o.times <= 0) override = null;
    return o;
  }

  function fields(req) {
    const form = new URLSearchParams(req.body.toString('utf8'));
    for (const [k, v] of req.query) if (!form.has(k)) form.set(k, v);
    return form;
  }

  function answer(reply, body, cookies, o) {
    if (o && o.setCookie) cookies = o.setCookie.map((line) => line.replace('{token}', cookies.token || ''));
    for (const line of [].concat(cookies, (o && o.extraSetCookie) || [])) if (typeof line === 'string') reply.addHeader('set-cookie', line);
    if (o && o.rawBody !== undefined) return reply.send(200, { 'content-type': 'application/json; charset=utf-8' }, o.rawBody);
    return reply.json(body);
  }

  function failure(reply, message, o) {
    const body = { status: 'error', message: (o && o.message) || message };
    return answer(reply, body, [], o);
  }

  app.route(['GET', 'POST'], '/login/:app/', async (req, reply, p) => {
    if (p.app !== APP_ID) return reply.status(404);
    const o = takeOverride();
    const form = fields(req);
    const username = form.get('username');
    const password = form.get('password');
    let account = null;
    let token = null;
    let expires = null;

    if (username) {
      if (!password) return failure(reply, 'Please enter your password.', o);
      account = accounts.get(username);
      const known = account && account.password;
      if (!known && !dummy) dummy = auth.hashPassword(crypto.randomBytes(16).toString('hex'));
      const ok = await auth.verifyPassword(known ? account.password : dummy, password);
      if (!known || !ok) return failure(reply, 'Invalid username or password.', o);
      ({ token, expires } = sessions.create(account.username));
    } else if (req.session) {
      account = accounts.get(req.session.username);
      if (!account) return failure(reply, 'This account no longer exists.', o);
      token = req.session.token;
      expires = new Date(req.session.expires);
    } else {
      return failure(reply, 'Please sign in.', o);
    }
    if (o && o.status === 'error') return failure(reply, 'Sign-in refused.', o);

    const body = { status: 'success' };
    body[`credentials_${APP_ID}_json`] = {
      username: account.username,
      firstname: account.firstname || account.username,
      fullname: account.fullname || account.firstname || account.username,
    };
    const picture = avatarOf(account);
    if (picture) {
      const sent = form.get('avatar');
      const md5 = crypto.createHash('md5').update(picture).digest('hex');
      // The program sends the digest of the picture it has; an unchanged picture is not sent again.
      if (sent !== md5) body.avatar_png = picture.toString('base64');
    }
    Object.assign(body, account.replyMembers || {});
    if (o && o.members) Object.assign(body, o.members);
    // Members of Base64 text made here, too large to pass through the control port.
    if (o && o.generatedMembers) {
      for (const [name, size] of Object.entries(o.generatedMembers)) body[name] = Buffer.alloc(size, 0x5a).toString('base64');
    }
    if (o && o.omit) for (const name of o.omit) delete body[name];
    const cookies = [auth.sessionCookie(token, expires, expiresName)];
    cookies.token = token;
    return answer(reply, body, cookies, o);
  });

  app.route(['GET', 'POST'], '/logout/', (req, reply) => {
    if (req.session) sessions.end(req.session.token);
    reply.addHeader('set-cookie', auth.deletedCookie(expiresName));
    return reply.json({ status: 'success' });
  });

  app.control('GET', '/accounts', () => ({ accounts: accounts.list() }));
  // Adds or replaces an account; a clear "password" is hashed at once and not kept.
  app.control('POST', '/accounts', (req) => {
    const a = { ...req.json() };
    if (typeof a.password === 'string') a.password = auth.hashPassword(a.password);
    accounts.put(a);
    return { username: a.username };
  });
  app.control('DELETE', '/accounts/:username', (req, p) => { accounts.byName.delete(p.username.toLowerCase()); });

  // Changes the next sign-in replies (all of them, or `times` many):
  // { status: "error", message, members: {name: value}, generatedMembers: {name: bytes}, omit: [names],
  //   setCookie: [lines with {token}], extraSetCookie: [lines], rawBody, times }
  app.control('POST', '/login-reply', (req) => {
    const o = req.json() || {};
    if (o.times !== undefined && !(Number.isInteger(o.times) && o.times > 0)) throw new Error('times must be > 0');
    override = o;
  });
  app.control('DELETE', '/login-reply', () => { override = null; });

  // {"expires": "Expires" | "expires"}: the spelling of the session cookie's
  // expiry attribute from now on (until reset).
  app.control('GET', '/session-cookie', () => ({ expires: expiresName }));
  app.control('POST', '/session-cookie', (req) => {
    const b = req.json() || {};
    if (!EXPIRES_NAMES.includes(b.expires)) throw new Error('expires is one of ' + EXPIRES_NAMES.join(', '));
    expiresName = b.expires;
    return { expires: expiresName };
  });

  app.control('GET', '/sessions', () => ({ sessions: sessions.list() }));
  app.control('DELETE', '/sessions', () => { sessions.clear(); });

  app.onReset(() => {
    override = null;
    expiresName = EXPIRES_NAMES[0];
    accounts.load();
    sessions.clear();
  });
}

module.exports = { setup };
