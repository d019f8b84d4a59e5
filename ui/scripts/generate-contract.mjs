// Writes the page's side of its contract with the launcher, ui/src/bridge/generated.ts, from the
// JSON that tools/command_table exports: one TypeScript type per record and enumeration the
// commands and events carry (named as the launcher names them), the `Commands` map (each command's
// arguments object and answer), the `Events` map (each pushed event's payload) and the launcher's
// constants the page acts on (its error codes, the installation's stages and attempts, the
// settings' ranges, the song texts' and the skin image's limits), each as a read-only value.
//
// After changing a record, an enumeration, a command, an event or one of those constants on the
// launcher's side, build the devnet profile and regenerate, from the repository's root:
//
//   node ui/scripts/generate-contract.mjs build/devnet/ui/command-table.json
//
// An optional second argument writes elsewhere. The ui_contract test runs the same generation
// and fails when the checked-in file differs.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const GENERATED_FILE = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge", "generated.ts");
export const REGENERATE_COMMAND = "node ui/scripts/generate-contract.mjs build/devnet/ui/command-table.json";

/**
 * One shape, as src/core/json_shape.hpp describes them: `name` for records and enumerations, `of`
 * for nullables and arrays.
 * @typedef {{ kind: string; name?: string; of?: Shape; objectForm?: boolean; min?: number; max?: number }} Shape
 * @typedef {{ kind: "record"; name: string; objectOnly: boolean; fields: { name: string; shape: Shape }[] }} RecordDefinition
 * @typedef {{ kind: "enum"; name: string; values: string[] }} EnumDefinition
 * @typedef {{ name: string; arguments: string[]; argumentShapes: Shape[]; result: Shape }} CommandEntry
 * @typedef {{ name: string; doc: string; value: unknown }} ConstantEntry
 * @typedef {{ commands: CommandEntry[]; events: { name: string; payload: Shape }[]; records: (RecordDefinition | EnumDefinition)[]; constants?: ConstantEntry[] }} ContractTable
 */

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

/** @param {string} name */
const key = (name) => (IDENTIFIER.test(name) ? name : JSON.stringify(name));

/**
 * The TypeScript type of one shape.
 * @param {Shape} shape
 * @param {Set<string>} known the names defined in the table
 * @returns {string}
 */
function typeOf(shape, known) {
  switch (shape.kind) {
    case "record":
    case "enum":
      if (shape.name === undefined || !known.has(shape.name)) throw new Error(`${shape.name} is used but not defined`);
      return shape.name;
    case "nullable": {
      const inner = typeOf(/** @type {Shape} */ (shape.of), known);
      return inner.endsWith(" | null") ? inner : `${inner} | null`;
    }
    case "array": {
      const inner = typeOf(/** @type {Shape} */ (shape.of), known);
      return IDENTIFIER.test(inner) ? `${inner}[]` : `(${inner})[]`;
    }
    case "integer":
    case "number":
      return "number";
    case "string":
    case "boolean":
    case "null":
    case "unknown":
      return shape.kind;
    case "object":
      // A codec's own form: any JSON object.
      return "Record<string, unknown>";
    default:
      throw new Error(`unknown shape kind ${JSON.stringify(shape.kind)}`);
  }
}

/** @param {[string, string][]} members each key with its type */
function objectType(members) {
  if (members.length === 0) return "Record<never, never>";
  return `{ ${members.map(([name, type]) => `${key(name)}: ${type}`).join("; ")} }`;
}

/**
 * A JSON value as a TypeScript literal: objects one member a line, lists on one line.
 * @param {unknown} value
 * @param {string} indent the indentation of the line the literal starts on
 * @returns {string}
 */
function literalOf(value, indent) {
  if (Array.isArray(value)) return `[${value.map((item) => literalOf(item, indent)).join(", ")}]`;
  if (typeof value === "object" && value !== null) {
    const inner = `${indent}  `;
    const members = Object.entries(value).map(([name, item]) => `${inner}${key(name)}: ${literalOf(item, inner)},\n`);
    return members.length === 0 ? "{}" : `{\n${members.join("")}${indent}}`;
  }
  return JSON.stringify(value);
}

/**
 * The text of generated.ts for an exported table.
 * @param {ContractTable} table
 * @returns {string}
 */
export function generateContract(table) {
  const definitions = [...table.records].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const known = new Set(definitions.map((d) => d.name));
  const lines = [
    "// The page's contract with the launcher, generated from the launcher's own command table, record",
    "// field tables and constants by ui/scripts/generate-contract.mjs: do not edit. Regenerate with",
    `//   ${REGENERATE_COMMAND}`,
    "// What the fields mean is written beside each record on the launcher's side.",
  ];
  for (const definition of definitions) {
    lines.push("");
    if (definition.kind === "enum") {
      lines.push(`export type ${definition.name} = ${definition.values.map((v) => JSON.stringify(v)).join(" | ")};`);
    } else if (definition.kind === "record") {
      lines.push(`export interface ${definition.name} {`);
      for (const field of definition.fields) lines.push(`  ${key(field.name)}: ${typeOf(field.shape, known)};`);
      lines.push("}");
    } else {
      throw new Error(`unknown definition kind ${JSON.stringify(/** @type {{ kind: unknown }} */ (definition).kind)}`);
    }
  }
  lines.push("", "/** Every launcher command: its arguments object and its answer. */", "export interface Commands {");
  for (const command of table.commands) {
    if (command.arguments.length !== command.argumentShapes.length) {
      throw new Error(`${command.name}: ${command.arguments.length} keys but ${command.argumentShapes.length} shapes`);
    }
    const args = objectType(
      command.arguments.map((name, i) => [name, typeOf(/** @type {Shape} */ (command.argumentShapes[i]), known)]),
    );
    lines.push(`  ${key(command.name)}: { args: ${args}; result: ${typeOf(command.result, known)} };`);
  }
  lines.push("}", "", "/** Every event the launcher sends the page of its own accord, with its payload. */", "export interface Events {");
  for (const event of table.events) lines.push(`  ${key(event.name)}: ${typeOf(event.payload, known)};`);
  lines.push("}");
  for (const constant of table.constants ?? []) {
    if (!IDENTIFIER.test(constant.name)) throw new Error(`${JSON.stringify(constant.name)} cannot name a constant`);
    // A list or an object keeps its literal types, so the page can name one member as a type.
    const frozen = typeof constant.value === "object" && constant.value !== null ? " as const" : "";
    lines.push("", `/** ${constant.doc} */`, `export const ${constant.name} = ${literalOf(constant.value, "")}${frozen};`);
  }
  lines.push("");
  return lines.join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [tablePath, output = GENERATED_FILE] = process.argv.slice(2);
  if (!tablePath) {
    console.error("usage: node ui/scripts/generate-contract.mjs <command-table.json> [<output.ts>]");
    process.exit(2);
  }
  writeFileSync(output, generateContract(JSON.parse(readFileSync(tablePath, "utf8"))));
}
