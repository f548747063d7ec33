import { describe, expect, it } from "vitest";
import { TOML_INITIAL_STATE, tokenizeTomlLine, type TomlState } from "./toml";

// The line's pieces with their classes, white space left out.
function pieces(line: string, state: TomlState = TOML_INITIAL_STATE): [string, string][] {
  const { tokens } = tokenizeTomlLine(line, state);
  return tokens
    .map((t, n) => [line.slice(t.startIndex, tokens[n + 1]?.startIndex ?? line.length), t.scopes] as [string, string])
    .filter(([, s]) => s !== "white");
}

describe("TOML tokenizer", () => {
  it("reads headers, keys, values and comments", () => {
    expect(pieces("[project]")).toEqual([["[project]", "type"]]);
    expect(pieces("[[tool.uv.index]] # more")).toEqual([["[[tool.uv.index]]", "type"], ["# more", "comment"]]);
    expect(pieces('name = "demo" # the name')).toEqual([["name", "key"], ["=", "delimiter"], ['"demo"', "string"], ["# the name", "comment"]]);
    expect(pieces("workers = 4")).toEqual([["workers", "key"], ["=", "delimiter"], ["4", "number"]]);
    expect(pieces("ok = true")).toEqual([["ok", "key"], ["=", "delimiter"], ["true", "keyword"]]);
    expect(pieces("at = 2026-01-02T03:04:05Z")).toEqual([["at", "key"], ["=", "delimiter"], ["2026-01-02T03:04:05Z", "number.date"]]);
    expect(pieces('tool.uv."quoted key" = 1')[0]).toEqual(["tool", "key"]);
  });

  it("reads arrays and inline tables", () => {
    expect(pieces('deps = ["numpy>=1.26", "my-pkg"]')).toEqual([
      ["deps", "key"],
      ["=", "delimiter"],
      ["[", "delimiter.bracket"],
      ['"numpy>=1.26"', "string"],
      [",", "delimiter"],
      ['"my-pkg"', "string"],
      ["]", "delimiter.bracket"],
    ]);
    expect(pieces("x = { a = 1, b = 'two' }").map(([, s]) => s)).toEqual([
      "key", "delimiter", "delimiter.bracket", "key", "delimiter", "number", "delimiter", "key", "delimiter", "string", "delimiter.bracket",
    ]);
  });

  it("carries a multi-line string across lines", () => {
    const first = tokenizeTomlLine('text = """one', TOML_INITIAL_STATE);
    expect(first.endState.open).toBe('"""');
    const second = tokenizeTomlLine('two \\""" still', first.endState);
    expect(second.endState.open).toBe('"""');
    const third = tokenizeTomlLine('end""" # done', second.endState);
    expect(third.endState.open).toBeNull();
    expect(pieces('end""" # done', second.endState)).toEqual([['end"""', "string"], ["# done", "comment"]]);
  });

  it("never throws on broken input", () => {
    const broken = ['name = "unterminated', "x = 'also", "[unclosed", "= = =", "]]]}}}", '"""', "'''", "\\", "\u0000\uffff", "a = [1, {b = 2", "".padEnd(20000, '"[')];
    let state = TOML_INITIAL_STATE;
    for (const line of broken) {
      const out = tokenizeTomlLine(line, state);
      for (const t of out.tokens) expect(t.startIndex).toBeLessThanOrEqual(Math.max(0, line.length - 1));
      state = out.endState;
    }
    expect(pieces('name = "unterminated')).toEqual([["name", "key"], ["=", "delimiter"], ['"unterminated', "string"]]);
  });
});
