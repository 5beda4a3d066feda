'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crc = require('../lib/crc32c');
const generator = require('../lib/generator');

test('CRC-32C check value and known vectors', () => {
  assert.equal(crc.crc32c('123456789'), 0xe3069283);
  assert.equal(crc.crc32c(''), 0);
  assert.equal(crc.crc32c(Buffer.alloc(32)), 0x8a9136aa);
  assert.equal(crc.crc32c(Buffer.alloc(32, 0xff)), 0x62a8ab43);
  // A continued CRC equals the CRC of the whole, whatever the split.
  const data = Buffer.from('The quick brown fox jumps over the lazy dog, twice over.');
  for (const cut of [0, 1, 7, 8, 9, 31, data.length]) {
    assert.equal(crc.update(crc.update(0, data.subarray(0, cut)), data.subarray(cut)), crc.crc32c(data));
  }
  assert.equal(crc.toSigned(0xe3069283), 0xe3069283 - 2 ** 32);
});

test('combining CRCs and zero runs agrees with direct computation', () => {
  const a = generator.read('combine-a', 0, 1000);
  const b = generator.read('combine-b', 0, 70001);
  assert.equal(crc.combine(crc.crc32c(a), crc.crc32c(b), b.length), crc.crc32c(Buffer.concat([a, b])));
  for (const n of [0, 1, 8, 1000, 65536]) assert.equal(crc.zeros(n), crc.crc32c(Buffer.alloc(n)), `zeros(${n})`);
});

test('generated content: size and CRC without the bytes match the bytes', () => {
  const B = generator.BLOCK;
  for (const size of [0, 1, 7, 8, 9, B - 1, B, B + 1, B + 8, 3 * B + 100, 5 * 1024 * 1024]) {
    const bytes = generator.read('info-check', 0, size);
    assert.deepEqual(generator.info('info-check', size), { size, crc32c: crc.crc32c(bytes) }, `size ${size}`);
  }
});

test('generated content is deterministic, differs per seed and per block, and reads at any offset', () => {
  const B = generator.BLOCK;
  const whole = generator.read('det', 0, 4 * B);
  assert.ok(whole.equals(generator.read('det', 0, 4 * B)));
  assert.ok(!whole.equals(generator.read('det2', 0, 4 * B)));
  // No two blocks alike, so a repeated or swapped block shows in the CRC.
  const blocks = new Set([0, 1, 2, 3].map((i) => whole.subarray(i * B, (i + 1) * B).toString('hex')));
  assert.equal(blocks.size, 4);
  for (const [offset, length] of [[0, 1], [3, 10], [B - 4, 16], [B + 7, 2], [2 * B - 1, B + 2]]) {
    assert.ok(generator.read('det', offset, length).equals(whole.subarray(offset, offset + length)), `${offset}+${length}`);
  }
});

test('sizes parse in bytes and binary units', () => {
  const cases = [['0', 0], ['123', 123], ['64K', 65536], ['16m', 16 * 1024 ** 2], ['2G', 2 * 1024 ** 3]];
  for (const [text, n] of cases) assert.equal(generator.parseSize(text), n, text);
  for (const bad of ['', '-1', '1.5M', '1T', 'abc']) assert.ok(Number.isNaN(generator.parseSize(bad)), bad);
});

test('a 2 GiB file is described at once', () => {
  const info = generator.info('big', 2 * 1024 ** 3);
  assert.equal(info.size, 2 * 1024 ** 3);
  assert.ok(info.crc32c >= 0 && info.crc32c <= 0xffffffff);
});
