'use strict';
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), table driven with
// slicing by 8, plus the GF(2) arithmetic that combines the CRCs of two
// pieces without touching their bytes (the same method zlib uses for its
// crc32_combine, with the Castagnoli polynomial).

const POLY = 0x82f63b78;

const TABLES = (() => {
  const t = [];
  for (let k = 0; k < 8; ++k) t.push(new Uint32Array(256));
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let b = 0; b < 8; ++b) c = c & 1 ? (c >>> 1) ^ POLY : c >>> 1;
    t[0][n] = c >>> 0;
  }
  for (let n = 0; n < 256; ++n) {
    let c = t[0][n];
    for (let k = 1; k < 8; ++k) {
      c = t[0][c & 0xff] ^ (c >>> 8);
      t[k][n] = c >>> 0;
    }
  }
  return t;
})();

const [T0, T1, T2, T3, T4, T5, T6, T7] = TABLES;

/** Continues a CRC-32C over `buf` (a Buffer or Uint8Array). Start with 0. */
function update(crc, buf, start = 0, end = buf.length) {
  let c = ~crc >>> 0;
  let i = start;
  const fast = end - ((end - i) & 7);
  for (; i < fast; i += 8) {
    const lo = (buf[i] | (buf[i + 1] << 8) | (buf[i + 2] << 16) | (buf[i + 3] << 24)) ^ c;
    c = T7[lo & 0xff] ^ T6[(lo >>> 8) & 0xff] ^ T5[(lo >>> 16) & 0xff] ^ T4[lo >>> 24]
      ^ T3[buf[i + 4]] ^ T2[buf[i + 5]] ^ T1[buf[i + 6]] ^ T0[buf[i + 7]];
  }
  for (; i < end; ++i) c = T0[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

/** The CRC-32C of a whole buffer or string (strings are taken as UTF-8). */
function crc32c(data) {
  if (typeof data === 'string') data = Buffer.from(data, 'utf8');
  return update(0, data);
}

// a * b modulo the polynomial, both in the reflected bit order.
function multmodp(a, b) {
  let m = 0x80000000;
  let p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) === 0) break;
    }
    m >>>= 1;
    b = b & 1 ? (b >>> 1) ^ POLY : b >>> 1;
  }
  return p >>> 0;
}

const X2N = (() => {
  const t = new Uint32Array(32);
  let p = 0x40000000; // x^1
  t[0] = p;
  for (let n = 1; n < 32; ++n) t[n] = p = multmodp(p, p);
  return t;
})();

// x^(n * 2^k) modulo the polynomial.
function x2nmodp(n, k) {
  let p = 0x80000000; // x^0
  while (n > 0) {
    if (n % 2 === 1) p = multmodp(X2N[k & 31], p);
    n = Math.floor(n / 2);
    ++k;
  }
  return p;
}

/** The operator that shifts a CRC past `length` more bytes (for combineWith). */
function shiftOperator(length) {
  return x2nmodp(length, 3);
}

/** CRC of A followed by B, from crc(A), crc(B) and the length of B. */
function combine(crcA, crcB, lengthB) {
  return combineWith(crcA, crcB, shiftOperator(lengthB));
}

function combineWith(crcA, crcB, op) {
  return (multmodp(op, crcA) ^ crcB) >>> 0;
}

/** CRC-32C of `length` zero bytes, without touching them. */
function zeros(length) {
  return (multmodp(shiftOperator(length), 0xffffffff) ^ 0xffffffff) >>> 0;
}

/** The unsigned value as a signed 32-bit number (the file lists key addresses by it). */
function toSigned(crc) {
  return crc | 0;
}

module.exports = { crc32c, update, combine, combineWith, shiftOperator, multmodp, zeros, toSigned };
