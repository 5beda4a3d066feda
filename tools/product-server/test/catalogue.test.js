'use strict';
// The catalogue of owned products and the artwork its records point at.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../testing/client');
const { paymentDate, solidWebp } = require('../modules/catalogue');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

async function signIn(user, password) {
  const body = 'os=win&os-version=12.0.0&arch=x64&username=' + encodeURIComponent(user)
    + '&password=' + encodeURIComponent(password);
  const r = await s.request('/login/halvane/', {
    method: 'POST', body, headers: { 'content-type': 'application/x-www-form-urlencoded' },
  });
  assert.equal(r.status, 200);
  const line = [].concat(r.headers['set-cookie'] || []).find((l) => l.startsWith('halvane_session='));
  assert.ok(line, 'no session cookie');
  return line.split(';')[0];
}

async function owned(cookie) {
  const r = await s.get('/products/owned/?includeExpired=1', { headers: cookie ? { cookie } : {} });
  return { status: r.status, json: r.status === 200 ? JSON.parse(r.body) : null };
}

const allProducts = (c) => Object.values(c.data).flatMap((byCategory) => Object.values(byCategory).flat());

test('needs a session and the query that asks for expired products too', async () => {
  assert.equal((await owned(null)).status, 401);
  const cookie = await signIn('demo@halvane.test', 'halvane-demo');
  for (const query of ['', '?includeExpired=0', '?includeexpired=1', '?includeExpired=true']) {
    const r = await s.get('/products/owned/' + query, { headers: { cookie } });
    assert.equal(r.status, 400, query);
  }
});

test('the demo account owns four families and no maintenance lists', async () => {
  const { status, json } = await owned(await signIn('demo@halvane.test', 'halvane-demo'));
  assert.equal(status, 200);
  assert.deepEqual(json.families.map(String), ['7', '9', '12', '15']);
  assert.deepEqual(json.familyNames, { 7: 'VARNEL', 9: 'MESKAR', 12: 'Orbis', 15: 'Tallow' });
  assert.deepEqual(json['auto-downloads'], []);
  assert.deepEqual(json['delete-list'], []);
  assert.deepEqual(json['rename-list'], []);

  const products = allProducts(json);
  const ids = products.map((p) => p.PRODUCT_ID);
  for (const id of ['251439', '230447', '227757']) assert.ok(ids.includes(id), id);
  assert.equal(json.data['7'].exp.length, 12);
  assert.equal(new Set(ids).size, ids.length);

  // Every member case appears somewhere.
  const some = (fn, what) => assert.ok(products.some(fn), what);
  some((p) => p.STATUS === 'IN DEVELOPMENT', 'in development');
  some((p) => p.STATUS && p.STATUS !== 'IN DEVELOPMENT' && p.STATUS.toUpperCase() === 'IN DEVELOPMENT', 'marker in other case');
  some((p) => p.FREE === true, 'free');
  some((p) => String(p.PAYMENT_DATE).startsWith('0000-'), 'zero payment date');
  some((p) => p.PAYMENT_DATE === '', 'empty payment date');
  some((p) => !('VERSION' in p), 'missing version');
  some((p) => p.VERSION === '', 'empty version');
  some((p) => !('PRIMARY_COLOR' in p), 'missing colour');
  some((p) => p.PRIMARY_COLOR === '', 'empty colour');
  some((p) => /^0+$/.test(p.PRIMARY_COLOR || 'x'), 'zero colour');
  some((p) => /^[0-9A-F]{8}$/i.test(p.PRIMARY_COLOR || '') && !/^FF/i.test(p.PRIMARY_COLOR), 'colour with alpha');
  some((p) => (p.HALVANE_REQUIREMENTS || []).length > 0, 'requirements');
  some((p) => (p.HALVANE_PARENTS || []).length > 0, 'parents');
  some((p) => String(p.DISPLAY_NAME).includes('_'), 'underscore names');
  const recent = products.filter((p) => /^\d{4}-\d\d-\d\d/.test(p.PAYMENT_DATE || '')
    && (Date.now() - Date.parse(p.PAYMENT_DATE.slice(0, 10))) / 86400000 < 31);
  assert.ok(recent.length >= 2, 'recent payment dates');

  // Artwork addresses carry the stamp the metadata cache reads.
  for (const p of products.filter((x) => x.LOGO)) {
    assert.match(p.LOGO, /^\/artwork\/\d+\/\d+_[a-z0-9-]+_\d{10}\.png$/);
    assert.match(p.HALVANE_LOGO, /^\/artwork\/\d+\/[a-z0-9-]+_\d{10}\.svg$/);
    assert.match(p.HALVANE_SCREENSHOT, /^\/artwork\/\d+\/\d+_[a-z0-9-]+_\d{10}\.webp$/);
  }
});

test('artwork is served as PNG, SVG and WebP', async () => {
  const { json } = await owned(await signIn('demo@halvane.test', 'halvane-demo'));
  const varnel = json.data['7'].main[0];
  const logo = await s.get(varnel.LOGO);
  assert.equal(logo.status, 200);
  assert.equal(logo.headers['content-type'], 'image/png');
  assert.deepEqual([...Buffer.from(logo.body).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  const svg = await s.get(varnel.HALVANE_LOGO);
  assert.match(String(svg.body), /^<svg [^>]*>.*Varnel.*<\/svg>/s);
  const webp = await s.get(varnel.HALVANE_SCREENSHOT);
  assert.equal(webp.headers['content-type'], 'image/webp');
  const bytes = Buffer.from(webp.body);
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF');
  assert.equal(bytes.toString('ascii', 8, 16), 'WEBPVP8L');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
  assert.equal((await s.get('/artwork/999999/1_x_1.png')).status, 404);
});

test('the test account has all three maintenance lists, with the base address filled in', async () => {
  const { json } = await owned(await signIn('tester@halvane.test', 'Pa ss&w=rd~_1'));
  assert.ok(json['auto-downloads'].length > 0);
  for (const d of json['auto-downloads']) assert.ok(d.URL.startsWith(s.base + '/'), d.URL);
  assert.ok(json['delete-list'].length > 0);
  assert.ok(json['rename-list'].some((r) => r.includes(' > ')));
  assert.ok(json['rename-list'].some((r) => !r.includes(' > ')));
});

test('a replacement set through the control endpoint, raw or JSON, until reset', async () => {
  const cookie = await signIn('demo@halvane.test', 'halvane-demo');
  await s.control('PUT', '/catalogue/demo@halvane.test', { raw: '{ not json' });
  const raw = await s.get('/products/owned/?includeExpired=1', { headers: { cookie } });
  assert.equal(raw.body.toString('utf8'), '{ not json');
  await s.control('PUT', '/catalogue/DEMO@halvane.test', { families: [] });
  assert.deepEqual((await owned(cookie)).json, { families: [] });
  await s.control('DELETE', '/catalogue');
  assert.equal((await owned(cookie)).json.families.length, 4);
  const viaControl = await s.control('GET', '/catalogue/demo@halvane.test');
  assert.equal(viaControl.families.length, 4);
});

test('relative payment dates and one-colour WebP', () => {
  const now = new Date(2024, 2, 10, 15, 0, 0);
  assert.equal(paymentDate('@-3', now), '2024-03-07 12:00:00');
  assert.equal(paymentDate('@0', now), '2024-03-10 12:00:00');
  assert.equal(paymentDate('0000-00-00', now), '0000-00-00');
  const w = solidWebp(3, 2, [1, 2, 3]);
  assert.equal(w.length % 2, 0);
  assert.equal(w.readUInt32LE(16), 13);   // the VP8L chunk's own length, padded to an even size after it
});
