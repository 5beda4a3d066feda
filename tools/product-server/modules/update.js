'use strict';
// The self-update check "/update/<version>/" and the setup it points at.
//
// Modes, chosen through POST /update on the control server:
//   none          (default) {"version": ""}: no version and no "url_win", no update
//   update        {"version": <newer>, "url_win": <base>/downloads/halvane-setup-<newer>.exe},
//                 unless the program already runs <newer> (then as none)
//   same-version  {"version": <the asked version>} without "url_win": no update,
//                 yet a version a careless client may take for one
//   non-object    a JSON value that is not an object
//   raw           the given body as it is

const fs = require('fs');
const path = require('path');

const MODES = ['none', 'update', 'same-version', 'non-object', 'raw'];
const NO_UPDATE = { version: '' };

function setup(app) {
  const setupScript = fs.readFileSync(path.join(app.dataDir, 'update', 'setup.sh'));
  const defaults = () => ({ mode: 'none', version: '99.0.0', body: '' });
  let config = defaults();

  const setupPath = (version) => `/downloads/halvane-setup-${version}.exe`;

  app.route('GET', '/update/:version/', (req, reply, p) => {
    switch (config.mode) {
      case 'update':
        if (p.version === config.version) return reply.json(NO_UPDATE);
        return reply.json({ version: config.version, url_win: app.base + setupPath(config.version) });
      case 'non-object':
        return reply.json(['no update']);
      case 'raw':
        return reply.send(200, { 'content-type': config.contentType || 'application/json' }, config.body);
      case 'same-version':
        return reply.json({ version: p.version });
      default:
        return reply.json(NO_UPDATE);
    }
  });

  app.route('GET', '/downloads/:file', (req, reply, p) => {
    if (!/^halvane-setup-[0-9][0-9A-Za-z.-]*\.exe$/.test(p.file)) return reply.status(404);
    return reply.send(200, { 'content-type': 'application/octet-stream' }, setupScript);
  });
  app.fileInfo((p) => {
    if (!/^\/downloads\/halvane-setup-[0-9][0-9A-Za-z.-]*\.exe$/.test(p)) return null;
    const { crc32c } = require('../lib/crc32c');
    return { size: setupScript.length, crc32c: crc32c(setupScript) };
  });

  app.control('GET', '/update', () => ({ ...config, setupPath: setupPath(config.version) }));
  app.control('POST', '/update', (req) => {
    const c = { ...defaults(), ...(req.json() || {}) };
    if (!MODES.includes(c.mode)) throw new Error('mode is one of ' + MODES.join(', '));
    if (!/^[0-9][0-9A-Za-z.-]*$/.test(c.version)) throw new Error('bad version');
    config = c;
    return { ...config, url_win: c.mode === 'update' ? app.base + setupPath(c.version) : undefined };
  });
  app.onReset(() => { config = defaults(); });
}

module.exports = { setup };
