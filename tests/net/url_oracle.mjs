// Differential check of our URL parser against Node's URL (a conformant WHATWG parser).
//
// Every case of url_corpus.json goes through url-probe and through `new URL(input, base)`; the
// ten URL API fields must agree. Where our policy is narrower than the Standard, the probe must
// answer failure exactly there: Node's result (or base) has a non-special or "file:" scheme, a
// hostname with an "xn--" label, or a host that is non-ASCII in the input once percent-decoded.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// One known defect of the oracle is corrected rather than copied: Node 20 (ada 2.9) drops a
// base's empty query when a reference inherits it ("" or "#x" against "https://h/p?"), where the
// Standard copies the query and gives "https://h/p?#x".

// The probe is named on the command line, else found in TAMSEL_BIN_DIR.
const probePath = process.argv[2] ?? (process.env.TAMSEL_BIN_DIR && join(process.env.TAMSEL_BIN_DIR, 'url-probe'));
if (!probePath) {
  console.error('usage: node url_oracle.mjs <url-probe> (or set TAMSEL_BIN_DIR)');
  process.exit(2);
}

const fields = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
const specialProtocols = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:']);

function nodeParse(input, base) {
  try {
    return new URL(input, base ?? undefined);
  } catch {
    return null;
  }
}

// The host text as the parser meets it in `text`, or null when the host comes from the base.
// Mirrors the Standard's route for special schemes: a scheme with the base's scheme needs two
// slashes (either kind) to start an authority, any other scheme always has one; without a scheme
// an authority starts with two slashes.
function hostRegion(text, base) {
  let rest = preprocess(text);
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(rest);
  if (scheme) {
    rest = rest.slice(scheme[0].length);
    const sameAsBase = base !== null && base.protocol === `${scheme[1].toLowerCase()}:`;
    if (sameAsBase && !/^[/\\]{2}/.test(rest)) return null;
  } else if (!/^[/\\]{2}/.test(rest)) {
    return null;
  }
  const authority = rest.replace(/^[/\\]*/, '').split(/[/\\?#]/)[0];
  const host = authority.slice(authority.lastIndexOf('@') + 1);
  let end = 0;
  let brackets = false;
  for (; end < host.length; end++) {
    if (host[end] === '[') brackets = true;
    if (host[end] === ']') brackets = false;
    if (host[end] === ':' && !brackets) break;
  }
  return host.slice(0, end);
}

function preprocess(text) {
  return text.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
}

function inheritsEmptyBaseQuery(input, base) {
  if (base === null || !base.href.split('#')[0].endsWith('?')) return false;
  let rest = preprocess(input);
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(rest);
  if (scheme) {
    if (`${scheme[1].toLowerCase()}:` !== base.protocol) return false;
    rest = rest.slice(scheme[0].length);
  }
  return rest === '' || rest.startsWith('#');
}

function refusedByPolicy(url, text, base) {
  if (!specialProtocols.has(url.protocol)) return 'scheme';
  if (url.hostname.split('.').some((label) => label.startsWith('xn--'))) return 'xn-- label';
  const host = hostRegion(text, base);
  if (host !== null && (/[^\u0000-\u007f]/.test(host) || /%[89a-fA-F][0-9a-fA-F]/.test(host))) {
    return 'non-ASCII host';
  }
  return null;
}

// What the probe must answer: {failure, why} or {fields}.
function expectation(input, baseText) {
  let base = null;
  if (baseText !== null) {
    base = nodeParse(baseText);
    if (base === null) return { failure: true, why: 'Node refuses the base' };
    const policy = refusedByPolicy(base, baseText, null);
    if (policy) return { failure: true, why: `base refused by policy (${policy})`, policy: true };
  }
  const url = nodeParse(input, baseText);
  if (url === null) return { failure: true, why: 'Node refuses the input' };
  const policy = refusedByPolicy(url, input, base);
  if (policy) return { failure: true, why: `refused by policy (${policy})`, policy: true };
  const expected = Object.fromEntries(fields.map((f) => [f, url[f]]));
  const [beforeHash, ...hash] = expected.href.split('#');
  if (inheritsEmptyBaseQuery(input, base) && !beforeHash.endsWith('?')) {
    expected.href = [`${beforeHash}?`, ...hash].join('#');
  }
  return { fields: expected };
}

const corpus = JSON.parse(readFileSync(join(here, 'url_corpus.json'), 'utf8'));
const request = corpus.map((c) => JSON.stringify({ input: c.input, base: c.base })).join('\n') + '\n';
const probe = spawnSync(probePath, { input: request, encoding: 'utf8', maxBuffer: 1 << 26 });
if (probe.error || probe.status !== 0) {
  console.error('url-probe failed:', probe.error ?? `status ${probe.status}`, probe.stderr);
  process.exit(1);
}
const answers = probe.stdout.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
if (answers.length !== corpus.length) {
  console.error(`url-probe answered ${answers.length} lines for ${corpus.length} cases`);
  process.exit(1);
}

const counts = { agreed: 0, nodeFailure: 0, policy: 0 };
const mismatches = [];
corpus.forEach((c, i) => {
  const expected = expectation(c.input, c.base);
  const got = answers[i];
  let problem = null;
  if (expected.failure) {
    if (got.failure !== true) problem = `expected failure (${expected.why})`;
    else counts[expected.policy ? 'policy' : 'nodeFailure']++;
  } else if (got.failure) {
    problem = 'expected success, got failure';
  } else {
    const differing = fields.filter((f) => got[f] !== expected.fields[f]);
    if (differing.length > 0) problem = `fields differ: ${differing.join(', ')}`;
    else counts.agreed++;
  }
  if (problem) mismatches.push({ area: c.area, input: c.input, base: c.base, problem, expected: expected.fields ?? null, got });
});

for (const m of mismatches) console.log(JSON.stringify(m));
console.log(
  `${corpus.length} cases: ${counts.agreed} parsed alike, ${counts.nodeFailure} refused by both, ` +
    `${counts.policy} refused by policy, ${mismatches.length} mismatches`,
);
process.exit(mismatches.length === 0 ? 0 : 1);
