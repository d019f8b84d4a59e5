// Checks the jcs probe against Node: numbers against JSON.stringify (ECMAScript Number::toString),
// member order against Object.keys(o).sort() (UTF-16 code units).
// Usage: node jcs_oracle.mjs [path/to/jcs]   (default: $TAMSEL_BIN_DIR/jcs)
import { spawnSync } from "node:child_process";
import path from "node:path";

const probe = process.argv[2] ?? path.join(process.env.TAMSEL_BIN_DIR ?? "", "jcs");
const seed = Number(process.env.TAMSEL_ORACLE_SEED ?? 0x5eed1e55) >>> 0;

// mulberry32: small, fast and reproducible from the seed.
let state = seed;
function next32() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
}
const below = (n) => next32() % n;
const pick = (list) => list[below(list.length)];

let failures = 0;
function fail(message) {
    failures += 1;
    if (failures <= 20) console.error(message);
}

function run(input) {
    const result = spawnSync(probe, { input, maxBuffer: 1 << 30 });
    if (result.error) throw result.error;
    return { status: result.status, stdout: result.stdout.toString("utf8"), stderr: result.stderr.toString("utf8") };
}

// Runs one document whose elements are compared one by one when the whole text differs.
function check_array(name, input, expected_elements) {
    const { status, stdout, stderr } = run(input);
    const expected = "[" + expected_elements.join(",") + "]";
    if (status !== 0) return fail(`${name}: exit ${status}: ${stderr}`);
    if (stdout === expected) return;
    const got = stdout.slice(1, -1).split(",");
    if (got.length !== expected_elements.length) {
        return fail(`${name}: ${got.length} elements written, ${expected_elements.length} expected`);
    }
    for (let i = 0; i < got.length; i += 1) {
        if (got[i] !== expected_elements[i]) fail(`${name}[${i}]: wrote ${got[i]}, expected ${expected_elements[i]}`);
    }
}

// Numbers -------------------------------------------------------------------------------------

const view = new DataView(new ArrayBuffer(8));
const doubles = [0, 5e-324, -5e-324, Number.MAX_VALUE, -Number.MAX_VALUE, Number.MIN_VALUE, 1e21, 1e-7, 1e-6, 1e20];
while (doubles.length < 60000) {
    // Any bit pattern but NaN and the infinities.
    view.setUint32(0, next32());
    view.setUint32(4, next32());
    const d = view.getFloat64(0);
    if (Number.isFinite(d)) doubles.push(d);
}
const magnitudes = [];
while (magnitudes.length < 40000) {
    // Decimal magnitudes across the whole range, subnormals included, with 1 to 21 digits (no leading zero: JSON has none).
    const digits = String(1 + below(9)) + Array.from({ length: below(21) }, () => below(10)).join("");
    const lexeme = `${below(2) ? "-" : ""}${digits}e${below(629) - 320}`;
    const d = Number(lexeme);
    if (Number.isFinite(d)) magnitudes.push({ lexeme, d });
}
for (let k = -1500; k <= 1500; k += 1) {
    doubles.push(2 ** 53 + k, -(2 ** 53) - k, 2 ** 54 + k);
}
for (let e = -330; e <= 310; e += 1) {
    // Around the layout boundaries: every power of ten and its neighbours.
    const p = Number(`1e${e}`);
    if (!Number.isFinite(p) || p === 0) continue;
    view.setFloat64(0, p);
    const bits = view.getBigUint64(0);
    for (const b of [bits - 1n, bits, bits + 1n]) {
        view.setBigUint64(0, b);
        doubles.push(view.getFloat64(0));
    }
}

// Written by JSON.stringify, read back exactly; the canonical form is then JSON.stringify again.
const all = [...doubles, ...magnitudes.map((m) => m.d)];
check_array("doubles", JSON.stringify(all), all.map((d) => JSON.stringify(d)));

// The same magnitudes in their raw, unshortened form, and 64-bit integer lexemes beyond 2^53 that
// must round to the nearest double (ties to even) exactly as Number() does.
const integers = [];
for (let i = 0; i < 20000; i += 1) {
    const u = (BigInt(next32()) << 32n) | BigInt(next32());
    const shifted = u >> BigInt(below(12));
    integers.push(below(2) ? shifted.toString() : (-(shifted >> 1n)).toString());
}
integers.push("18446744073709551615", "-9223372036854775808", "9007199254740993", "9007199254740995");
const lexemes = [...magnitudes.map((m) => m.lexeme), ...integers];
check_array("lexemes", "[" + lexemes.join(",") + "]", lexemes.map((l) => JSON.stringify(Number(l))));

// Objects -------------------------------------------------------------------------------------

const alphabet = [
    "a", "b", "A", "Z", "0", "1", "9", "_", "-", "/", "\\", '"', " ", "~", "\x7f",
    "\x00", "\x01", "\b", "\t", "\n", "\f", "\r", "\x1f",
    "\u0080", "\u00e9", "\u00f6", "\u0416", "\u20ac", "\ud7ff", "\ue000", "\ufb33", "\uff21", "\ufffd", "\uffff",
    "\u{10000}", "\u{1f600}", "\u{1f602}", "\u{10ffff}",
];
const text = () => Array.from({ length: below(6) }, () => pick(alphabet)).join("");

function random_value(depth) {
    const kind = below(depth >= 4 ? 5 : 7);
    if (kind === 0) return null;
    if (kind === 1) return below(2) === 0;
    if (kind === 2) return pick(doubles);
    if (kind === 3 || kind === 4) return text();
    if (kind === 5) return Array.from({ length: below(4) }, () => random_value(depth + 1));
    return random_object(depth + 1);
}
function random_object(depth) {
    const o = {};
    const count = below(8);
    for (let i = 0; i < count; i += 1) o[text()] = random_value(depth);
    return o;
}

// Input in another rendering: members shuffled, blanks between tokens, some characters escaped.
const blank = () => pick(["", "", "", " ", "\n", "\t ", "\r\n"]);
function render_string(s) {
    let out = '"';
    for (const ch of s) {
        const code = ch.codePointAt(0);
        if (ch === '"' || ch === "\\" || code < 0x20) out += JSON.stringify(ch).slice(1, -1);
        else if (ch === "/" && below(2)) out += "\\/";
        else if (below(4) === 0) {
            out += ch.length === 1
                ? "\\u" + code.toString(16).padStart(4, "0")
                : "\\u" + ch.charCodeAt(0).toString(16) + "\\u" + ch.charCodeAt(1).toString(16).toUpperCase();
        } else out += ch;
    }
    return out + '"';
}
function render(v) {
    if (v === null || typeof v === "boolean") return JSON.stringify(v);
    if (typeof v === "number") return below(2) ? JSON.stringify(v) : v.toExponential();
    if (typeof v === "string") return render_string(v);
    if (Array.isArray(v)) return "[" + blank() + v.map((e) => render(e) + blank()).join("," + blank()) + "]";
    const keys = Object.keys(v);
    for (let i = keys.length - 1; i > 0; i -= 1) {
        const j = below(i + 1);
        [keys[i], keys[j]] = [keys[j], keys[i]];
    }
    const members = keys.map((k) => blank() + render_string(k) + blank() + ":" + blank() + render(v[k]) + blank());
    return "{" + members.join(",") + blank() + "}";
}

// The reference canonicaliser.
function canonical(v) {
    if (v === null || typeof v !== "object") return JSON.stringify(v);
    if (Array.isArray(v)) return "[" + v.map(canonical).join(",") + "]";
    return "{" + Object.keys(v).sort().map((k) => JSON.stringify(k) + ":" + canonical(v[k])).join(",") + "}";
}

const objects = Array.from({ length: 3000 }, () => random_object(0));
{
    const { status, stdout, stderr } = run(blank() + "[" + objects.map(render).join(",") + "]" + blank());
    if (status !== 0) fail(`objects: exit ${status}: ${stderr}`);
    else if (stdout !== canonical(objects)) {
        // Find the first object that differs by running them one at a time.
        for (const o of objects) {
            const one = run(render(o));
            if (one.stdout !== canonical(o)) {
                fail(`objects: wrote ${one.stdout}\n  expected ${canonical(o)}`);
                break;
            }
        }
        if (failures === 0) fail("objects: output differs");
    }
}

// Invalid input: exit 1 and one line on stderr.
for (const bad of ["", "{", '{"a":1}x', "[1,]", "\ufeff{}", '"\\ud800"']) {
    const { status, stdout, stderr } = run(bad);
    if (status !== 1 || stdout !== "" || !/^[^\n]+\n$/.test(stderr)) {
        fail(`invalid input ${JSON.stringify(bad)}: exit ${status}, stdout ${JSON.stringify(stdout)}, stderr ${JSON.stringify(stderr)}`);
    }
}

const checked = all.length + lexemes.length;
if (failures > 0) {
    console.error(`${failures} mismatches (seed ${seed})`);
    process.exit(1);
}
console.log(`jcs agrees with Node on ${checked} numbers and ${objects.length} objects (seed ${seed})`);
