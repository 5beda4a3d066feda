#!/usr/bin/env node
'use strict';
// The stand-in product and account server.
//
//   node tools/product-server/server.js --state <dir> [--port 0] [--control-port 0]
//        [--fd <n>] [--control-fd <n>]
//        [--accounts <file>] [--catalogue <file>] [--certs <dir>] [--parent <pid>]
//        [--no-stdin-watch]
//
// Prints one JSON line on stdout ({"base", "ca", "control", ...}) once it
// listens, then runs until SIGTERM/SIGINT, until its parent process (or the
// --parent process) goes away, or its standard input (when that is a pipe)
// closes. See README.md.

const startParent = process.ppid;
const fs = require('fs');
const path = require('path');
const certs = require('./lib/certs');
const { App } = require('./lib/app');
const control = require('./lib/control');

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (!a.startsWith('--')) throw new Error('unexpected argument: ' + a);
    const eq = a.indexOf('=');
    if (eq > 0) { options[a.slice(2, eq)] = a.slice(eq + 1); continue; }
    const name = a.slice(2);
    if (name.startsWith('no-')) { options[name.slice(3)] = false; continue; }
    if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) options[name] = argv[++i];
    else options[name] = true;
  }
  return options;
}

// --fd/--control-fd: an inherited socket to listen on, or -1.
function fdOption(options, name) {
  if (options[name] === undefined) return -1;
  const fd = Number(options[name]);
  if (!Number.isInteger(fd) || fd < 0) throw new Error(`--${name} <n>: not a file descriptor: ${options[name]}`);
  return fd;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function watchParent(parent, onGone) {
  setInterval(() => {
    if (process.ppid !== startParent || (parent && !alive(parent))) onGone('parent process went away');
  }, 250).unref();
}

function stdinIsPipe() {
  try {
    const st = fs.fstatSync(0);
    return st.isFIFO() || st.isSocket();
  } catch {
    return false;
  }
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!options.state || options.state === true) throw new Error('--state <dir> is required');
  const state = path.resolve(options.state);
  fs.mkdirSync(state, { recursive: true });
  const dataDir = path.join(__dirname, 'data');
  options.accounts = path.resolve(options.accounts || path.join(dataDir, 'accounts.json'));
  if (options.catalogue && options.catalogue !== true) options.catalogue = path.resolve(options.catalogue);

  const logFile = fs.openSync(path.join(state, 'server.log'), 'a');
  const log = (text) => fs.writeSync(logFile, `${new Date().toISOString()} ${text}\n`);

  const files = certs.ensure(path.resolve(options.certs && options.certs !== true ? options.certs : state));
  const app = new App({ options, state, dataDir, log });
  let stopping = false;
  app.shutdown = (code = 0, why = '') => {
    if (stopping) return;
    stopping = true;
    if (why) log('stopping: ' + why);
    for (const fn of app.stopHooks || []) { try { fn(); } catch { /* best effort */ } }
    process.exit(code);
  };

  control.setup(app);
  // Endpoint modules, in file-name order. Each exports setup(app).
  const modulesDir = path.join(__dirname, 'modules');
  for (const name of fs.readdirSync(modulesDir).filter((n) => n.endsWith('.js')).sort()) {
    require(path.join(modulesDir, name)).setup(app);
  }

  await app.listen({
    key: fs.readFileSync(files.key),
    cert: fs.readFileSync(files.cert),
    port: Number(options.port || 0),
    controlPort: Number(options['control-port'] || 0),
    fd: fdOption(options, 'fd'),
    controlFd: fdOption(options, 'control-fd'),
    maxStreams: Number(options['max-streams'] || 256),
  });
  log(`listening on ${app.base}, control on ${app.controlBase}`);

  // A fault in one exchange must not take the server (and every test using it) down.
  process.on('uncaughtException', (err) => {
    log('uncaught: ' + (err.stack || err));
    process.stderr.write(`product-server: ${err.stack || err}\n`);
  });
  process.on('SIGTERM', () => app.shutdown(0, 'SIGTERM'));
  process.on('SIGINT', () => app.shutdown(0, 'SIGINT'));
  process.on('SIGHUP', () => app.shutdown(0, 'SIGHUP'));
  const parent = Number(options.parent) || 0;
  if (parent && !alive(parent)) return app.shutdown(0, 'parent process went away');
  watchParent(parent, (why) => app.shutdown(0, why));
  if (options['stdin-watch'] !== false && stdinIsPipe()) {
    process.stdin.on('end', () => app.shutdown(0, 'standard input closed'));
    process.stdin.on('close', () => app.shutdown(0, 'standard input closed'));
    process.stdin.on('error', () => app.shutdown(0, 'standard input failed'));
    process.stdin.resume();
  }
  // Whoever started us may stop reading after the first line.
  process.stdout.on('error', () => {});
  process.stdout.write(JSON.stringify({
    base: app.base, ca: files.ca, control: app.controlBase,
    port: app.port, controlPort: app.controlPort, pid: process.pid, state,
  }) + '\n');
}

main().catch((err) => {
  process.stderr.write(`product-server: ${err.stack || err}\n`);
  process.exit(1);
});
