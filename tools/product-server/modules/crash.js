'use strict';
// Crash-dump uploads: "/crash/" takes a multipart form and records what it
// received; tests read the records through GET /crashes on the control server.

const multipart = require('../lib/multipart');
const { crc32c } = require('../lib/crc32c');

function setup(app) {
  let received = [];

  app.route('POST', '/crash/', (req, reply) => {
    let parts;
    try {
      parts = multipart.parse(req.body, req.headers['content-type']);
    } catch (err) {
      return reply.json({ status: 'error', message: err.message }, 400);
    }
    const record = { time: Date.now(), contentType: req.headers['content-type'], fields: {}, files: [] };
    for (const part of parts) {
      if (part.filename !== undefined) {
        record.files.push({
          field: part.name, filename: part.filename, contentType: part.contentType,
          size: part.data.length, crc32c: crc32c(part.data), base64: part.data.toString('base64'),
        });
      } else if (part.name !== undefined) {
        record.fields[part.name] = part.data.toString('utf8');
      }
    }
    received.push(record);
    if (received.length > 1000) received.shift();
    return reply.json({ status: 'success' });
  });

  app.control('GET', '/crashes', () => ({ crashes: received }));
  app.control('DELETE', '/crashes', () => { received = []; });
  app.onReset(() => { received = []; });
}

module.exports = { setup };
