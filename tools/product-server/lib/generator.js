'use strict';
// Deterministic generated content. A file is a run of 64 KiB blocks: every
// block is the seed's base block (an AES-CTR key stream keyed by the seed),
// with its first 8 bytes XORed with the block's index (64-bit little endian),
// so no two blocks of a file are alike. The size and CRC-32C of any length
// follow from the base block alone, so nothing is stored and a 2 GiB file
// costs no more to describe than a small one.

const crypto = require('crypto');
const crc = require('./crc32c');

const BLOCK = 64 * 1024;
const CHUNK_BLOCKS = 16; // 1 MiB per chunk handed to the network

const bases = new Map(); // seed -> { block, crcBlock }
const infoCache = new Map();

function base(seed) {
  seed = String(seed);
  let b = bases.get(seed);
  if (b) return b;
  const key = crypto.createHash('sha256').update('halvane-generated:' + seed).digest();
  const cipher = crypto.createCipheriv('aes-128-ctr', key.subarray(0, 16), key.subarray(16, 32));
  const block = Buffer.concat([cipher.update(Buffer.alloc(BLOCK)), cipher.final()]);
  b = { block, crcBlock: crc.crc32c(block) };
  if (bases.size > 256) bases.clear();
  bases.set(seed, b);
  return b;
}

function indexBytes(i) {
  const h = Buffer.alloc(8);
  h.writeUInt32LE(i % 0x100000000, 0);
  h.writeUInt32LE(Math.floor(i / 0x100000000), 4);
  return h;
}

/** Fills `out` with the content of `seed` from `offset` on. */
function fill(seed, offset, out) {
  const { block } = base(seed);
  let pos = 0;
  while (pos < out.length) {
    const abs = offset + pos;
    const i = Math.floor(abs / BLOCK);
    const within = abs - i * BLOCK;
    const n = Math.min(BLOCK - within, out.length - pos);
    block.copy(out, pos, within, within + n);
    if (within < 8 && i !== 0) {
      const h = indexBytes(i);
      for (let k = within; k < Math.min(8, within + n); ++k) out[pos + k - within] ^= h[k];
    }
    pos += n;
  }
  return out;
}

/** `length` bytes of the content of `seed` starting at `offset`. */
function read(seed, offset, length) {
  return fill(seed, offset, Buffer.allocUnsafe(length));
}

// Shared operators for whole blocks.
const OP_BLOCK = crc.shiftOperator(BLOCK);
const OP_REST = crc.shiftOperator(BLOCK - 8);
const ZEROS_BLOCK = crc.zeros(BLOCK);
const ZEROS_REST = crc.zeros(BLOCK - 8);

/** { size, crc32c } of the first `size` bytes of `seed`'s content. */
function info(seed, size) {
  const key = seed + '\0' + size;
  const cached = infoCache.get(key);
  if (cached) return cached;
  const { crcBlock } = base(seed);
  const whole = Math.floor(size / BLOCK);
  let total = 0;
  for (let i = 0; i < whole; ++i) {
    // block i = base ^ (index(i) followed by zeros); CRC is affine, so
    // crc(block i) = crc(base) ^ crc(index(i) . zeros) ^ crc(zeros)
    let c = crcBlock;
    if (i !== 0) {
      const delta = crc.combineWith(crc.crc32c(indexBytes(i)), ZEROS_REST, OP_REST);
      c = (c ^ delta ^ ZEROS_BLOCK) >>> 0;
    }
    total = i === 0 ? c : crc.combineWith(total, c, OP_BLOCK);
  }
  const rest = size - whole * BLOCK;
  if (rest > 0) {
    const tail = read(seed, whole * BLOCK, rest);
    total = whole === 0 ? crc.crc32c(tail) : crc.combine(total, crc.crc32c(tail), rest);
  }
  const result = { size, crc32c: total >>> 0 };
  if (infoCache.size > 4096) infoCache.clear();
  infoCache.set(key, result);
  return result;
}

/** A body source (see lib/reply.js) for the content of `seed`. */
function source(seed, size) {
  return {
    size,
    read: (offset, length) => read(seed, offset, length),
    chunkSize: BLOCK * CHUNK_BLOCKS,
    info: () => info(seed, size),
  };
}

/** Parses a size such as "1048576", "64K", "16M" or "2G" (binary units). */
function parseSize(text) {
  const m = /^(\d+)([KMG]?)$/i.exec(String(text));
  if (!m) return NaN;
  const unit = { '': 1, K: 1024, M: 1024 ** 2, G: 1024 ** 3 }[m[2].toUpperCase()];
  const n = Number(m[1]) * unit;
  return Number.isSafeInteger(n) ? n : NaN;
}

module.exports = { BLOCK, read, fill, info, source, parseSize };
