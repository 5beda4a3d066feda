'use strict';
// The catalogue of owned products, "/products/owned/?includeExpired=1"
// (400 without that query), generated per signed-in account from a
// description file (data/catalogue.json, or the file given with --catalogue),
// and the artwork its records point at
// ("/artwork/<id>/<name>_<stamp>.<png|svg|webp>").
//
// Control endpoints:
//   GET    /catalogue/<username>   the catalogue that account receives now
//   PUT    /catalogue/<username>   answer that account with this JSON body instead
//                                  (any JSON value; {"raw": "<text>"} sends text as it is)
//   DELETE /catalogue              drop every replacement (also on POST /reset)
//
// app.catalogue.products(username) gives the product records the account
// owns now (a replacement's included), so that the file lists follow a
// replaced catalogue.

const fs = require('fs');
const path = require('path');
const png = require('../lib/png');

/** "YYYY-MM-DD" of a date, in local time. */
function dayText(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** "@-N" means N days before today at noon; anything else stays. */
function paymentDate(value, now = new Date()) {
  if (typeof value !== 'string' || !value.startsWith('@')) return value;
  const days = Number(value.slice(1));
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 12, 0, 0);
  return `${dayText(d)} 12:00:00`;
}

/** The three artwork addresses of a product, named so that cached copies of
    different products never share a file name. */
function artworkMembers(id, name, stamp) {
  return {
    LOGO: `/artwork/${id}/1_${name}-logo_${stamp}.png`,
    HALVANE_LOGO: `/artwork/${id}/${name}-wordmark_${stamp}.svg`,
    HALVANE_SCREENSHOT: `/artwork/${id}/2_${name}-screenshot_${stamp}.webp`,
  };
}

/** Catalogue colour text to [r, g, b]; grey when it holds nothing usable. */
function rgbOf(text) {
  const hex = String(text || '').replace(/[^0-9a-fA-F]/g, '').slice(-6);
  const v = parseInt(hex || '0', 16);
  return v ? [(v >> 16) & 255, (v >> 8) & 255, v & 255] : [80, 82, 84];
}

/** A lossless WebP of one colour: every prefix code has a single symbol, so
    the pixels take no bits at all. */
function solidWebp(width, height, [r, g, b]) {
  const bits = [];
  const put = (value, count) => { for (let i = 0; i < count; ++i) bits.push((value >>> i) & 1); };
  put(width - 1, 14); put(height - 1, 14); put(0, 1); put(0, 3);
  put(0, 1); put(0, 1); put(0, 1);                 // no transform, colour cache or meta codes
  for (const symbol of [g, r, b, 255, 0]) { put(1, 1); put(0, 1); put(1, 1); put(symbol, 8); }
  const data = Buffer.alloc(1 + Math.ceil(bits.length / 8));
  data[0] = 0x2f;
  bits.forEach((bit, i) => { if (bit) data[1 + (i >> 3)] |= 1 << (i & 7); });
  const body = data.length % 2 ? Buffer.concat([data, Buffer.alloc(1)]) : data;
  const head = Buffer.alloc(20);
  head.write('RIFF', 0, 'ascii'); head.writeUInt32LE(12 + body.length, 4); head.write('WEBP', 8, 'ascii');
  head.write('VP8L', 12, 'ascii'); head.writeUInt32LE(data.length, 16);
  return Buffer.concat([head, body]);
}

function solidPng(width, height, [r, g, b]) {
  const px = Buffer.alloc(width * height * 4);
  for (let i = 0; i < px.length; i += 4) { px[i] = r; px[i + 1] = g; px[i + 2] = b; px[i + 3] = 255; }
  return png.encode(width, height, px);
}

function svgOf(title, [r, g, b]) {
  const esc = String(title).replace(/[<>&"]/g, (c) => `&#${c.charCodeAt(0)};`);
  return Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg" width="256" height="64" viewBox="0 0 256 64">`
    + `<rect width="256" height="64" rx="8" fill="rgb(${r},${g},${b})"/>`
    + `<text x="128" y="40" font-family="sans-serif" font-size="24" text-anchor="middle" fill="#fff">${esc}</text></svg>\n`);
}

class Catalogue {
  constructor(file) {
    this.file = file;
    this.description = JSON.parse(fs.readFileSync(file, 'utf8'));
  }

  /** The generated product record of a description entry. */
  record(family, entry, now) {
    const p = { ...(family.defaults || {}), ...entry };
    delete p.artwork;
    delete p.artworkStamp;
    // An entry's own artworkStamp (newer artwork than the rest) wins.
    const stamp = entry.artworkStamp || this.description.artworkStamp;
    if (entry.artwork) Object.assign(p, artworkMembers(entry.PRODUCT_ID, entry.artwork, stamp));
    if ('PAYMENT_DATE' in p) p.PAYMENT_DATE = paymentDate(p.PAYMENT_DATE, now);
    return p;
  }

  /** The catalogue of an account (unknown accounts own nothing). */
  forAccount(username, base, now = new Date()) {
    const accounts = this.description.accounts || {};
    const key = Object.keys(accounts).find((k) => k.toLowerCase() === String(username).toLowerCase());
    const account = key ? accounts[key] : { families: [] };
    const out = { families: [], familyNames: {}, categories: {}, data: {} };

    for (const name of account.families || []) {
      const family = this.description.families[name];
      if (!family) continue;
      const id = family.id;
      out.families.push(id);
      out.familyNames[String(id)] = family.name;
      out.categories[String(id)] = family.categories;
      const data = {};
      for (const category of family.categories) data[category] = [];
      for (const entry of family.products) {
        const category = entry.CATEGORY || family.categories[0];
        (data[category] = data[category] || []).push(this.record(family, entry, now));
      }
      out.data[String(id)] = data;
    }
    for (const id of account.extraFamilyIds || []) out.families.push(id);

    const withBase = (v) => JSON.parse(JSON.stringify(v || []).split('{base}').join(base));
    out['auto-downloads'] = withBase(account['auto-downloads']);
    out['delete-list'] = withBase(account['delete-list']);
    out['rename-list'] = withBase(account['rename-list']);
    return out;
  }

  /** Finds the product an artwork address belongs to. */
  product(id) {
    for (const family of Object.values(this.description.families))
      for (const entry of family.products)
        if (String(entry.PRODUCT_ID) === String(id)) return { ...(family.defaults || {}), ...entry };
    return null;
  }
}

function setup(app) {
  const file = app.options.catalogue && app.options.catalogue !== true
    ? app.options.catalogue
    : path.join(app.dataDir, 'catalogue.json');
  const catalogue = new Catalogue(file);
  const replacements = new Map();

  /** The catalogue an account receives now: its replacement (raw text parsed
      when it is JSON, else null) or the generated one. */
  function current(username) {
    const key = String(username).toLowerCase();
    if (!replacements.has(key)) return catalogue.forAccount(key, app.base);
    const r = replacements.get(key);
    if (r && typeof r.raw === 'string') {
      try { return JSON.parse(r.raw); } catch { return null; }
    }
    return r;
  }

  /** Every product record of a catalogue value, whatever its shape. */
  function productsOf(c) {
    const out = [];
    const values = (v) => (v && typeof v === 'object' ? Object.values(v) : []);
    for (const byCategory of values(c && c.data))
      for (const products of values(byCategory))
        if (Array.isArray(products))
          for (const p of products)
            if (p && typeof p === 'object' && p.PRODUCT_ID !== undefined) out.push(p);
    return out;
  }

  app.catalogue = {
    products: (username) => productsOf(current(username)),
    /** The record of a product in the description (any account). */
    described: (id) => catalogue.product(id),
  };

  app.route('GET', '/products/owned/', (req, reply) => {
    // The program always asks for expired products too; a request without
    // the query is a client fault that tests must see.
    if (req.query.get('includeExpired') !== '1') return reply.status(400, 'includeExpired=1 is required.');
    const username = req.session.username.toLowerCase();
    if (replacements.has(username)) {
      const r = replacements.get(username);
      if (r && typeof r.raw === 'string') return reply.send(200, { 'content-type': 'application/json; charset=utf-8' }, r.raw);
      return reply.json(r);
    }
    return reply.json(catalogue.forAccount(username, app.base));
  }, { auth: true });

  app.route('GET', '/artwork/:id/:file', (req, reply, p) => {
    const m = /^(?:\d+_)?([A-Za-z0-9.-]+)_(\d+)\.(png|svg|webp)$/.exec(p.file);
    const product = catalogue.product(p.id);
    if (!m || !product) return reply.status(404);
    const colour = rgbOf(product.PRIMARY_COLOR);
    switch (m[3]) {
      case 'png': return reply.send(200, { 'content-type': 'image/png' }, solidPng(64, 64, colour));
      case 'webp': return reply.send(200, { 'content-type': 'image/webp' }, solidWebp(320, 180, colour));
      default: return reply.send(200, { 'content-type': 'image/svg+xml' },
        svgOf(String(product.DISPLAY_NAME || '').replace(/_/g, ' '), colour));
    }
  });

  app.control('GET', '/catalogue/:username', (req, p) => catalogue.forAccount(p.username, app.base));
  app.control('PUT', '/catalogue/:username', (req, p) => { replacements.set(p.username.toLowerCase(), req.json()); });
  app.control('DELETE', '/catalogue', () => { replacements.clear(); });
  app.onReset(() => replacements.clear());
}

module.exports = { setup, Catalogue, paymentDate, artworkMembers, solidWebp };
