'use strict';
// Release notes "/version/" of the account server: POST with the form fields
// "family" (lower case, "halvane" for the program itself) and "version";
// the reply is Markdown as text.
//
// By default every family and version gets generated notes. POST /version-notes
// on the control server sets the reply of one family and version (an empty
// body gives an empty reply); DELETE /version-notes clears those. A slow or
// failing reply is a fault rule on "/version/".

function generatedNotes(family, version) {
  const name = family === 'halvane' ? 'Tamsor Halvane' : family.charAt(0).toUpperCase() + family.slice(1);
  const parts = version.split('.').map((n) => parseInt(n, 10) || 0);
  const lines = [`# ${name} version history`, ''];
  for (let i = 0; i < 3 && parts[parts.length - 1] - i >= 0; i++) {
    const v = parts.slice(0, -1).concat(parts[parts.length - 1] - i).join('.');
    lines.push(`## Version ${v}`, '');
    lines.push(`- Improved stability of ${name} ${v}`);
    lines.push('- Faster start-up and smaller downloads');
    lines.push('- Fixed a rare problem when the content folder was renamed');
    lines.push('', '---', '');
  }
  return lines.join('\n');
}

function setup(app) {
  let notes = new Map();
  const key = (family, version) => `${family}\n${version}`;

  app.route('POST', '/version/', (req, reply) => {
    const form = new URLSearchParams(req.body ? req.body.toString('utf8') : '');
    const family = form.get('family');
    const version = form.get('version');
    if (!family || !version) return reply.send(400, { 'content-type': 'text/plain' }, 'family and version are required');
    const set = notes.get(key(family, version));
    const body = set !== undefined ? set : generatedNotes(family, version);
    return reply.send(200, { 'content-type': 'text/markdown; charset=utf-8' }, body);
  });

  app.control('POST', '/version-notes', (req) => {
    const c = req.json() || {};
    if (typeof c.family !== 'string' || typeof c.version !== 'string' || typeof c.body !== 'string') {
      throw new Error('family, version and body are texts');
    }
    notes.set(key(c.family, c.version), c.body);
    return { ok: true };
  });
  app.control('DELETE', '/version-notes', () => { notes = new Map(); });
  app.onReset(() => { notes = new Map(); });
}

module.exports = { setup, generatedNotes };
