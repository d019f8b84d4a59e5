// Drives the ed25519-verify probe with signatures made by Node's crypto: honest ones verify; a
// changed bit, wrong lengths, malformed lines and missing fields answer false; empty lines are
// skipped. Usage: node ed25519_verify_probe.mjs [path/to/ed25519-verify]
import { generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { spawnSync } from "node:child_process";
import path from "node:path";

const probe = process.argv[2] ?? path.join(process.env.TAMSEL_BIN_DIR ?? "", "ed25519-verify");

const lines = [];
const expected = [];
const add = (line, answer) => {
    lines.push(line);
    expected.push(answer);
};
const flip = (buffer, bit) => {
    const copy = Buffer.from(buffer);
    copy[bit >> 3] ^= 1 << (bit & 7);
    return copy;
};
const hex = (b) => b.toString("hex");

for (let i = 0; i < 100; i += 1) {
    const { publicKey, privateKey } = generateKeyPairSync("ed25519");
    const pk = publicKey.export({ format: "der", type: "spki" }).subarray(12);
    const msg = randomBytes(i * 3);
    const sig = sign(null, msg, privateKey);
    const line = (p, m, s) => JSON.stringify({ pk: hex(p), msg: hex(m), sig: hex(s) });

    add(line(pk, msg, sig), true);
    add(JSON.stringify({ sig: hex(sig).toUpperCase(), msg: hex(msg), pk: hex(pk) }), true);
    add(line(pk, msg, flip(sig, i * 5)), false);
    add(line(flip(pk, i * 2), msg, sig), false);
    if (msg.length > 0) add(line(pk, flip(msg, i), sig), false);
    add(line(pk.subarray(1), msg, sig), false);
    add(line(pk, msg, Buffer.concat([sig, Buffer.from([0])])), false);
    if (i % 10 === 0) lines.push("", "\r");  // skipped, no answer
}
const good = JSON.parse(lines[0]);
for (const bad of [
    "not json",
    "[]",
    JSON.stringify({ pk: good.pk, msg: good.msg }),
    JSON.stringify({ ...good, sig: good.sig.slice(1) }),
    JSON.stringify({ ...good, sig: "zz" + good.sig.slice(2) }),
    JSON.stringify({ ...good, msg: 1 }),
    `{"pk":"${good.pk}","pk":"${good.pk}","msg":"${good.msg}","sig":"${good.sig}"}`,
    JSON.stringify(good) + " x",
]) {
    add(bad, false);
}

const result = spawnSync(probe, { input: lines.join("\n") + "\n", maxBuffer: 1 << 26 });
if (result.error) throw result.error;
const answers = result.stdout.toString("utf8").split("\n").filter((l) => l !== "");
let failures = 0;
if (result.status !== 0) {
    console.error(`exit ${result.status}: ${result.stderr}`);
    failures += 1;
}
const answered = lines.filter((l) => l !== "" && l !== "\r");
if (answers.length !== expected.length) {
    console.error(`${answers.length} answers for ${expected.length} lines`);
    failures += 1;
}
for (let i = 0; i < Math.min(answers.length, expected.length); i += 1) {
    if (answers[i] !== String(expected[i])) {
        failures += 1;
        if (failures <= 20) console.error(`line ${answered[i]}: answered ${answers[i]}, expected ${expected[i]}`);
    }
}
if (failures > 0) process.exit(1);
console.log(`ed25519-verify answered ${answers.length} lines as expected`);
