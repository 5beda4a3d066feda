'use strict';
// The account server's release notes "/version/".
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../testing/client');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());
test.beforeEach(() => s.control('POST', '/reset'));

const form = (fields) => new URLSearchParams(fields).toString();
const post = (fields) => s.request('/version/', {
  method: 'POST', body: form(fields), headers: { 'content-type': 'application/x-www-form-urlencoded' },
});

test('notes per family and version, set replies and refusals', async () => {
  const own = await post({ family: 'halvane', version: '3.1.5' });
  assert.equal(own.status, 200);
  assert.match(own.body.toString(), /^# Tamsor Halvane version history/);
  assert.match(own.body.toString(), /## Version 3\.1\.5/);
  const other = await post({ family: 'orbis', version: '2.0.1' });
  assert.match(other.body.toString(), /^# Orbis version history/);
  assert.match(other.body.toString(), /## Version 2\.0\.0/);

  await s.control('POST', '/version-notes', { family: 'orbis', version: '2.0.1', body: '# Only this' });
  assert.equal((await post({ family: 'orbis', version: '2.0.1' })).body.toString(), '# Only this');
  await s.control('POST', '/version-notes', { family: 'halvane', version: '3.1.5', body: '' });
  const empty = await post({ family: 'halvane', version: '3.1.5' });
  assert.equal(empty.status, 200);
  assert.equal(empty.body.length, 0);

  assert.equal((await post({ family: 'halvane' })).status, 400);
  assert.equal((await s.request('/version/')).status, 405);
  await assert.rejects(s.control('POST', '/version-notes', { family: 'x' }), /texts/);

  // A reset brings the generated notes back.
  await s.control('POST', '/reset');
  assert.match((await post({ family: 'halvane', version: '3.1.5' })).body.toString(), /## Version 3\.1\.5/);
});
