#!/usr/bin/env node
'use strict';
// Prints the "password" member of an account entry for data/accounts.json:
//   node tools/product-server/hash-password.js            (reads the password from standard input)
// The password itself is never written anywhere.

const { hashPassword } = require('./lib/auth');

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => {
  const password = input.replace(/\r?\n$/, '');
  if (!password) {
    process.stderr.write('usage: printf %s PASSWORD | node hash-password.js\n');
    process.exit(2);
  }
  process.stdout.write(JSON.stringify(hashPassword(password)) + '\n');
});
