'use strict';
// Per-path rules that tests set through the control endpoint to change how
// the server answers: error statuses (N times, then normal answers), delays,
// stalls, drops after N bytes, corrupted bytes, missing or empty bodies,
// compression, extra headers, redirects and a session requirement.

const KNOWN = new Set([
  'path', 'method', 'after', 'times', 'delayMs', 'status', 'body', 'headers', 'redirect',
  'requireAuth', 'encoding', 'noContentLength', 'rateBps', 'stall', 'stallAfterBytes',
  'dropAfterBytes', 'dropMode', 'missingBody', 'emptyBody', 'corrupt', 'note',
]);

function check(rule) {
  if (!rule || typeof rule !== 'object' || Array.isArray(rule)) throw new Error('a rule is a JSON object');
  if (typeof rule.path !== 'string' || !rule.path.startsWith('/') && rule.path !== '*')
    throw new Error('rule.path must start with "/" (a trailing "*" matches a prefix)');
  for (const k of Object.keys(rule)) if (!KNOWN.has(k)) throw new Error('unknown rule field: ' + k);
  for (const k of ['after', 'times', 'delayMs', 'status', 'rateBps', 'stallAfterBytes', 'dropAfterBytes']) {
    if (rule[k] !== undefined && !(Number.isInteger(rule[k]) && rule[k] >= 0))
      throw new Error(`rule.${k} must be a whole number >= 0`);
  }
  if (rule.status !== undefined && (rule.status < 100 || rule.status > 599)) throw new Error('rule.status out of range');
  if (rule.encoding !== undefined && !['gzip', 'br', 'deflate', 'auto'].includes(rule.encoding))
    throw new Error('rule.encoding is one of gzip, br, deflate, auto');
  if (rule.dropMode !== undefined && !['stream', 'connection'].includes(rule.dropMode))
    throw new Error('rule.dropMode is "stream" or "connection"');
  rule.corrupt = normaliseCorrupt(rule.corrupt);
}

function normaliseCorrupt(c) {
  if (c === undefined || c === null) return undefined;
  const list = Array.isArray(c) ? c : [c];
  return list.map((x) => {
    const r = typeof x === 'number' ? { offset: x, length: 1 } : { offset: x.offset, length: x.length ?? 1 };
    if (!Number.isInteger(r.offset) || r.offset < 0 || !Number.isInteger(r.length) || r.length < 1)
      throw new Error('rule.corrupt takes offsets, or {offset, length} objects');
    return r;
  });
}

class Faults {
  constructor() {
    this.nextId = 1;
    this.rules = [];
  }

  /** Adds one rule (or an array of rules); returns the ids. */
  add(input) {
    const list = Array.isArray(input) ? input : [input];
    const copies = list.map((r) => ({ ...r }));
    copies.forEach(check);
    return copies.map((r) => {
      const rule = { ...r, id: this.nextId++, seen: 0, applied: 0 };
      this.rules.push(rule);
      return rule.id;
    });
  }

  remove(id) {
    const before = this.rules.length;
    this.rules = this.rules.filter((r) => r.id !== id);
    return before !== this.rules.length;
  }

  clear() {
    this.rules = [];
  }

  list() {
    return this.rules.map((r) => ({ ...r }));
  }

  /**
   * The rule that applies to this request, or null. The newest matching
   * rule that is neither in its "after" phase nor spent wins; every rule
   * looked at counts the request.
   */
  match(method, path) {
    for (let i = this.rules.length - 1; i >= 0; --i) {
      const r = this.rules[i];
      if (r.method && r.method.toUpperCase() !== method) continue;
      if (!pathMatches(r.path, path)) continue;
      r.seen++;
      if (r.after && r.seen <= r.after) continue;
      if (r.times !== undefined && r.applied >= r.times) continue;
      r.applied++;
      return r;
    }
    return null;
  }
}

function pathMatches(pattern, path) {
  if (pattern === '*') return true;
  if (pattern.endsWith('*')) return path.startsWith(pattern.slice(0, -1));
  return pattern === path;
}

module.exports = { Faults, pathMatches };
