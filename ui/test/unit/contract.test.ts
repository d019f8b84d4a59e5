import { describe, expect, it } from "vitest";

import { generateContract, type ContractTable, type Shape } from "../../scripts/generate-contract.mjs";

const record = (name: string, fields: [string, Shape][]) => ({
  kind: "record" as const,
  name,
  objectOnly: false,
  fields: fields.map(([field, shape]) => ({ name: field, shape })),
});
const named = (kind: string, name: string): Shape => ({ kind, name });
const of = (kind: string, inner: Shape): Shape => ({ kind, of: inner });

describe("the contract's generator", () => {
  const table: ContractTable = {
    commands: [
      { name: "plain", arguments: [], argumentShapes: [], result: { kind: "null" } },
      {
        name: "both",
        arguments: ["request", "count"],
        argumentShapes: [named("record", "Holder"), { kind: "integer", min: 0, max: 255 }],
        result: of("nullable", of("array", named("record", "Holder"))),
      },
    ],
    events: [{ name: "something-happened", payload: named("enum", "Mode") }],
    records: [
      record("Holder", [
        ["maybeList", of("nullable", of("array", of("nullable", { kind: "string" })))],
        ["mode", { ...named("enum", "Mode"), objectForm: true }],
        ["extra", { kind: "unknown" }],
        ["files", { kind: "object" }],
        ["ratio", { kind: "number" }],
      ]),
      { kind: "enum" as const, name: "Mode", values: ["off", "on"] },
    ],
  };

  it("writes each named type, sorted, with nested nullable lists parenthesised", () => {
    const text = generateContract(table);
    expect(text).toContain('export type Mode = "off" | "on";');
    expect(text.indexOf("export interface Holder")).toBeLessThan(text.indexOf("export type Mode"));
    expect(text).toContain(
      [
        "export interface Holder {",
        "  maybeList: (string | null)[] | null;",
        "  mode: Mode;",
        "  extra: unknown;",
        "  files: Record<string, unknown>;",
        "  ratio: number;",
        "}",
      ].join("\n"),
    );
  });

  it("maps each command's keys to their types and its answer, and each event to its payload", () => {
    const text = generateContract(table);
    expect(text).toContain("  plain: { args: Record<never, never>; result: null };");
    expect(text).toContain("  both: { args: { request: Holder; count: number }; result: Holder[] | null };");
    expect(text).toContain('  "something-happened": Mode;');
  });

  it("writes each constant as a read-only literal under its note, in the table's order", () => {
    const text = generateContract({
      ...table,
      constants: [
        { name: "Codes", doc: "Each code.", value: { First: "X-0001", "two-words": "X-0002", nested: { low: 1 } } },
        { name: "LIMIT", doc: "A limit.", value: 5 },
        { name: "Stages", doc: "In order.", value: ["one", "two"] },
      ],
    });
    expect(text).toContain(
      [
        "/** Each code. */",
        "export const Codes = {",
        '  First: "X-0001",',
        '  "two-words": "X-0002",',
        "  nested: {",
        "    low: 1,",
        "  },",
        "} as const;",
        "",
        "/** A limit. */",
        "export const LIMIT = 5;",
        "",
        "/** In order. */",
        'export const Stages = ["one", "two"] as const;',
        "",
      ].join("\n"),
    );
    expect(text.indexOf("export const Codes")).toBeGreaterThan(text.indexOf("export interface Events"));
    expect(text.endsWith("as const;\n")).toBe(true);
  });

  it.each([
    ["a type used but not defined", { ...table, records: table.records.slice(0, 1) }, "Mode is used but not defined"],
    ["an unknown kind", { ...table, events: [{ name: "e", payload: { kind: "tuple" } }] }, 'unknown shape kind "tuple"'],
    [
      "keys and shapes that disagree",
      { ...table, commands: [{ name: "odd", arguments: ["a"], argumentShapes: [], result: { kind: "null" } }] },
      "odd: 1 keys but 0 shapes",
    ],
    [
      "a constant whose name is no identifier",
      { ...table, constants: [{ name: "two-words", doc: "", value: 1 }] },
      '"two-words" cannot name a constant',
    ],
  ] satisfies [string, ContractTable, string][])("refuses %s", (_, broken, message) => {
    expect(() => generateContract(broken)).toThrow(message);
  });
});
