'use strict';
// Product file lists, generated for the catalogue's products from the
// description data/filelists.json (or the file given with --filelists):
//
//   GET /products/list/windows/<id>.json           the list with "last_modification" (metadata cache)
//   GET /products/urls/<version>/windows/<id>/     the list with "urls" (download job)
//   GET /dl/<token>/<id>/<index>/<name>            one listed file
//
// Both list requests need the session cookie and answer 404 for a product the
// account does not own. They follow the catalogue the account receives now
// (app.catalogue of catalogue.js): a catalogue replaced on the control
// endpoint changes "last_modification" and every MTIME, and a product that
// only the replacement has gets a list generated like the others. The download transfers carry no cookie, so each
// address carries a token that stands for the session: it stops working when
// the session ends. "urls" is keyed by each file's CRC-32C written as a signed
// 32-bit number; files with equal content share one address.
//
// Content is generated (lib/generator.js, seeded by product and name), so a
// 150 MB file costs nothing to describe. A main product with a plug-in format
// lists its installer "$tmp$/<name> Setup.exe": a POSIX sh script that writes
// fake plug-in binaries carrying the product's version (see installerScript).

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const generator = require('../lib/generator');
const { crc32c, toSigned } = require('../lib/crc32c');
const { digest: authDigest } = require('../lib/auth');

const CRC_SIGN = 2 ** 31;

function sizeOf(value) {
  const n = typeof value === 'number' ? value : generator.parseSize(value);
  if (!Number.isSafeInteger(n) || n < 0) throw new Error('bad size in file lists: ' + value);
  return n;
}

/** "2024-09-01 10:00:00" (the catalogue's stamp) as ISO 8601 UTC; null when it does not parse. */
function isoOf(stamp) {
  const m = /^(\d{4}-\d\d-\d\d)[ T](\d\d:\d\d:\d\d)/.exec(String(stamp || ''));
  return m ? `${m[1]}T${m[2]}Z` : null;
}

/** The stem of a family's plug-in binaries: first letter upper case, the rest lower case. */
function binaryBaseName(family) {
  const f = String(family || '');
  return f.slice(0, 1).toUpperCase() + f.slice(1).toLowerCase();
}

function shQuote(text) {
  return `'${String(text).replace(/'/g, `'\\''`)}'`;
}

/** A plug-in binary as much as the program looks at it: a DOS stub and a
    VS_FIXEDFILEINFO block (signature 0xFEEF04BD, structure version 1.0)
    carrying the version as file and product version. */
function fakeBinary(version) {
  const [a = 0, b = 0, c = 0, d = 0] = String(version || '').split('.').map((n) => (Number(n) || 0) & 0xffff);
  const stub = Buffer.from('MZ\x90\x00\x03\x00This program cannot be run in DOS mode.\r\n', 'latin1');
  const key = Buffer.from('VS_VERSION_INFO\0', 'utf16le');
  const info = Buffer.alloc(52);
  info.writeUInt32LE(0xFEEF04BD, 0);
  info.writeUInt32LE(0x00010000, 4);
  info.writeUInt32LE(((a << 16) | b) >>> 0, 8);
  info.writeUInt32LE(((c << 16) | d) >>> 0, 12);
  info.writeUInt32LE(((a << 16) | b) >>> 0, 16);
  info.writeUInt32LE(((c << 16) | d) >>> 0, 20);
  info.writeUInt32LE(0x3f, 24);       // flags mask
  info.writeUInt32LE(0x40004, 32);    // VOS_NT_WINDOWS32
  info.writeUInt32LE(2, 36);          // VFT_DLL
  return Buffer.concat([stub, key, info]);
}

/** printf format text that writes exactly these bytes. */
function printfBytes(buf) {
  return [...buf].map((byte) => '\\' + byte.toString(8).padStart(3, '0')).join('');
}

/** The stand-in installer of a main product. It takes the real installers'
    arguments: "/verysilent" (no output, no questions), "/sp-" (no "This
    will install" question), "/DIR=<folder>" (the VST2 folder, with or
    without double quotes, also when split at blanks). The VST2 binary goes
    to that folder (else $HALVANE_VST2_DIR, else ~/.vst), the others to the
    plug-in folders: $HALVANE_VST3_DIR (~/.vst3) as a bundle,
    $HALVANE_AAX_DIR (~/.aax) as a bundle, $HALVANE_CLAP_DIR (~/.clap).
    $HALVANE_INSTALLER_RECORD receives the arguments, one per line;
    $HALVANE_INSTALLER_EXIT, when not 0, ends the run with that code before
    anything is written.
    The behaviour the control endpoint set for the product (POST /installers)
    is written into the script: `outputBytes` printed first (whether silent
    or not), then `delayMs` taken in short sleeps, then `exit` as the exit
    code (when not 0, and unless $HALVANE_INSTALLER_EXIT is set) before
    anything is written. */
function installerScript(p, behaviour = {}) {
  const label = `${String(p.DISPLAY_NAME || '').replace(/_/g, ' ')} ${p.VERSION || ''}`.trim();
  const b = binaryBaseName(p.FAMILY);
  const bytes = printfBytes(fakeBinary(p.VERSION));
  const targets = [];
  if (p.HAS_VST2) targets.push(`"$vst2"/${shQuote(b + '.dll')}`);
  if (p.HAS_VST3) targets.push(`"\${HALVANE_VST3_DIR:-$HOME/.vst3}"/${shQuote(`${b}.vst3/Contents/x86_64-win/${b}.vst3`)}`);
  if (p.HAS_AAX) targets.push(`"\${HALVANE_AAX_DIR:-$HOME/.aax}"/${shQuote(`${b}.aaxplugin/Contents/x64/${b}.aaxplugin`)}`);
  if (p.HAS_CLAP) targets.push(`"\${HALVANE_CLAP_DIR:-$HOME/.clap}"/${shQuote(b + '.clap')}`);

  const server = { exit: 0, delayMs: 0, outputBytes: 0, ...behaviour };

  return `#!/bin/sh
# Stand-in installer of ${label.replace(/\n/g, ' ')}: writes the plug-in binaries of the
# family, each carrying the file version of the product.
set -u
# Told by the server: exit code, time to take (ms), bytes of output.
server_exit=${server.exit}
server_delay_ms=${server.delayMs}
server_output_bytes=${server.outputBytes}
silent=0
ask=1
dir=
joining=0
for arg in "$@"; do
  if [ "$joining" = 1 ]; then
    dir="$dir $arg"
    case "$arg" in *\\") joining=0 ;; esac
    continue
  fi
  lower=$(printf '%s' "$arg" | tr '[:upper:]' '[:lower:]')
  case "$lower" in
    /verysilent) silent=1; ask=0 ;;
    /sp-) ask=0 ;;
    /dir=*)
      dir=\${arg#*=}
      case "$dir" in \\"*\\"|\\") ;; \\"*) joining=1 ;; esac ;;
  esac
done
dir=\${dir#\\"}
dir=\${dir%\\"}

if [ -n "\${HALVANE_INSTALLER_RECORD:-}" ]; then
  printf '%s\\n' "$@" >> "$HALVANE_INSTALLER_RECORD"
fi

say() { [ "$silent" = 1 ] || printf '%s\\n' "$*"; }

if [ "$server_output_bytes" -gt 0 ]; then
  head -c "$server_output_bytes" /dev/zero | tr '\\000' '.'
fi
waited=0
while [ "$waited" -lt "$server_delay_ms" ]; do
  sleep 0.1
  waited=$((waited + 100))
done

if [ "$ask" = 1 ]; then
  printf 'This will install %s. Do you wish to continue? [y/N] ' ${shQuote(label)}
  read -r answer || answer=
  case "$answer" in y|Y|yes|Yes) ;; *) say 'Setup cancelled.'; exit 1 ;; esac
fi

code=\${HALVANE_INSTALLER_EXIT:-$server_exit}
if [ "$code" != 0 ]; then
  say 'Setup failed.'
  exit "$code"
fi

vst2=\${dir:-\${HALVANE_VST2_DIR:-$HOME/.vst}}

put() {
  say "Installing $1"
  mkdir -p "$(dirname "$1")" && printf '${bytes}' > "$1" || exit 1
}

${targets.map((t) => `put ${t}`).join('\n')}
say ${shQuote(`Setup has finished installing ${label}.`)}
exit 0
`;
}

class FileLists {
  constructor(catalogue, description) {
    this.catalogue = catalogue; // { products(username), described(id) }
    this.description = description;
    this.cache = new Map(); // product id -> { record, result }: entries generated for that record
    this.behaviours = new Map(); // product id or '*' -> installer behaviour
  }

  /** What the installer of a product is told to do: its own setting, else the one for all. */
  installerBehaviour(id) {
    return this.behaviours.get(String(id)) || this.behaviours.get('*') || {};
  }

  /** Sets (or, with null, clears) the installer behaviour of a product or of all ('*'). */
  setInstallerBehaviour(key, behaviour) {
    if (behaviour) this.behaviours.set(key, behaviour);
    else this.behaviours.delete(key);
    if (key === '*') this.cache.clear();
    else this.cache.delete(key);
  }

  /** The generated entries of a product record: { name, size, crc32c, mtime, seed | data }. */
  entries(p) {
    const id = String(p.PRODUCT_ID);
    const record = JSON.stringify(p);
    const cached = this.cache.get(id);
    if (cached && cached.record === record) return cached.result;

    const d = { ...(this.description.defaults || {}), ...((this.description.products || {})[id] || {}) };
    const token = `$${String(p.FAMILY || '').toLowerCase()}$`;
    const title = String(p.DISPLAY_NAME || id).replace(/_/g, ' ');
    const mtime = isoOf(p.LAST_MODIFICATION) || d.mtime || null;
    const out = [];
    const byName = new Map();

    const add = (name, size, extra = {}) => {
      const full = name.startsWith('$') ? name : `${token}/${name}`;
      const seed = `${id}/${extra.sameAs || name}`;
      let n = size;
      let info = generator.info(seed, n);
      while (extra.crcAtLeast !== undefined && info.crc32c < extra.crcAtLeast) info = generator.info(seed, ++n);
      const e = { name: full, size: n, crc32c: info.crc32c >>> 0, seed,
                  mtime: extra.mtime === null ? null : (extra.mtime || mtime) };
      out.push(e);
      byName.set(name, e);
    };

    if (d.totalLength !== 0) {
      const digits = String(d.presets || 0).length;
      for (let i = 1; i <= (d.presets || 0); ++i)
        add(`Presets/${title}/${title} ${String(i).padStart(Math.max(2, digits), '0')}.fxp`, sizeOf(d.presetSize) + (i % 97));

      const sampleSizes = d.sampleSizes || Array.from({ length: d.samples || 0 }, () => d.sampleSize);
      sampleSizes.forEach((s, i) => add(`Samples/${title}/${title} ${String(i + 1).padStart(2, '0')}.vrs`, sizeOf(s)));

      for (const x of d.extra || []) {
        const same = x.sameAs && byName.get(x.sameAs);
        add(x.name, same ? same.size : sizeOf(x.size), { ...x, sameAs: same ? same.seed.slice(id.length + 1) : undefined });
      }

      const category = p.CATEGORY || '';
      if (category === 'main' && (p.HAS_VST2 || p.HAS_VST3 || p.HAS_AAX || p.HAS_CLAP)) {
        const data = Buffer.from(installerScript(p, this.installerBehaviour(id)), 'utf8');
        out.push({ name: `$tmp$/${title} Setup.exe`, size: data.length, crc32c: crc32c(data) >>> 0, data, mtime });
      }
    }

    const result = { entries: out, totalLength: d.totalLength === 0 ? 0 : null };
    this.cache.set(id, { record, result });
    return result;
  }

  /** The product list as the server sends it; urlOf(index) gives each file's address when wanted. */
  list(p, urlOf) {
    const { entries, totalLength } = this.entries(p);
    const kept = (e) => !/\.nksf$/i.test(e.name) && !e.name.includes('$nks_system$');
    const out = {
      last_modification: String(p.LAST_MODIFICATION || ''),
      total_length: totalLength === 0 ? 0 : entries.filter(kept).reduce((sum, e) => sum + e.size, 0),
      files: entries.map((e) => ({
        NAME: e.name,
        SIZE: e.size,
        ...(e.mtime ? { MTIME: e.mtime } : {}),
        CRC32C: e.crc32c,
      })),
    };
    if (urlOf) {
      out.urls = {};
      entries.forEach((e, i) => {
        const key = String(toSigned(e.crc32c));
        if (!(key in out.urls)) out.urls[key] = urlOf(i, e);
      });
    }
    return out;
  }

  /** The product record with that id when the account owns it now. */
  owned(username, id) {
    return this.catalogue.products(username).find((p) => String(p.PRODUCT_ID) === String(id)) || null;
  }
}

function setup(app) {
  const descriptionFile = app.options.filelists && app.options.filelists !== true
    ? path.resolve(app.options.filelists)
    : path.join(app.dataDir, 'filelists.json');
  const lists = new FileLists(app.catalogue, JSON.parse(fs.readFileSync(descriptionFile, 'utf8')));

  // Download tokens stand for the session that asked for the list, for as
  // long as it lasts: also across a restart with the same state folder, as
  // the sessions themselves do. A token is a keyed digest of the session's
  // stored digest, under a key kept in the state folder (0600); nothing
  // else about tokens is stored.
  const keyFile = path.join(app.state, 'download-key');
  let key;
  try {
    key = fs.readFileSync(keyFile);
    if (key.length < 32) throw new Error('short key');
  } catch {
    key = crypto.randomBytes(32);
    fs.writeFileSync(keyFile, key, { mode: 0o600 });
  }
  const tokenFor = (sessionDigest) => crypto.createHmac('sha256', key).update(sessionDigest).digest('hex').slice(0, 32);
  const tokens = new Map();   // token -> session digest, filled as tokens are given or looked for

  function downloadToken(session) {
    const d = authDigest(session.token);
    const t = tokenFor(d);
    tokens.set(t, d);
    return t;
  }

  function sessionOfToken(token) {
    if (!tokens.has(token)) {
      for (const d of app.auth.sessions.digests()) tokens.set(tokenFor(d), d);
    }
    return tokens.has(token) ? app.auth.sessions.lookupDigest(tokens.get(token)) : null;
  }

  const filePath = (token, id, index, e) =>
    `/dl/${token}/${id}/${index}/${encodeURIComponent(path.posix.basename(e.name.replace(/\\/g, '/')))}`;

  app.route('GET', '/products/list/windows/:file', (req, reply, p) => {
    const m = /^(\d+)\.json$/.exec(p.file);
    const product = m && lists.owned(req.session.username, m[1]);
    if (!product) return reply.status(404);
    return reply.json(lists.list(product));
  }, { auth: true });

  app.route('GET', '/products/urls/:version/windows/:id/', (req, reply, p) => {
    const product = lists.owned(req.session.username, p.id);
    if (!product) return reply.status(404);
    const token = downloadToken(req.session);
    return reply.json(lists.list(product, (i, e) => app.base + filePath(token, product.PRODUCT_ID, i, e)));
  }, { auth: true });


  /** The entry a download path names: of the product as the token's account
      owns it now, else as the description has it. */
  function entryOf(pathText) {
    const m = /^\/dl\/([0-9a-f]+)\/(\d+)\/(\d+)\/[^/]+$/.exec(pathText);
    if (!m) return null;
    const session = sessionOfToken(m[1]);
    const product = (session && lists.owned(session.username, m[2])) || lists.catalogue.described(m[2]);
    if (!product) return null;
    const e = lists.entries(product).entries[Number(m[3])];
    return e ? { session, entry: e } : null;
  }

  app.route('GET', '/dl/*', (req, reply) => {
    const found = entryOf(req.path);
    if (!found) return reply.status(404);
    if (!found.session) return reply.status(403, 'This download address has expired.');
    const e = found.entry;
    if (e.data) return reply.send(200, { 'content-type': 'application/octet-stream' }, e.data);
    return app.files.serveGenerated(reply, e.seed, e.size);
  });

  app.fileInfo((p) => {
    const found = entryOf(p);
    return found ? { size: found.entry.size, crc32c: found.entry.crc32c } : null;
  });

  app.onReset(() => {
    tokens.clear();
    lists.behaviours.clear();
    lists.cache.clear();
  });

  // POST /installers {"product": "<id>" (absent: every product), "exit": n,
  // "delayMs": n, "outputBytes": n}: how the product's installer behaves from
  // now on (its list then names the changed installer); DELETE /installers
  // restores the plain installers.
  const whole = (value, name, max) => {
    const n = value === undefined ? 0 : value;
    if (!Number.isInteger(n) || n < 0 || n > max)
      throw Object.assign(new Error(`${name} must be a whole number from 0 to ${max}`), { status: 400 });
    return n;
  };
  app.control('POST', '/installers', (req) => {
    const b = req.json() || {};
    const key = b.product === undefined ? '*' : String(b.product);
    const behaviour = {
      exit: whole(b.exit, 'exit', 255),
      delayMs: whole(b.delayMs, 'delayMs', 600000),
      outputBytes: whole(b.outputBytes, 'outputBytes', 64 * 1024 * 1024),
    };
    lists.setInstallerBehaviour(key, behaviour);
    return { product: key, ...behaviour };
  });
  app.control('DELETE', '/installers', () => {
    lists.behaviours.clear();
    lists.cache.clear();
  });
}

module.exports = { setup, FileLists, installerScript, fakeBinary, binaryBaseName };
