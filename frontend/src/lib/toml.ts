// A line tokenizer for TOML, for the code editor's colouring. It never
// throws: anything it does not recognise becomes plain text, and an
// unterminated string ends at the end of its line (a multi-line one at the
// end of the file).

export type TomlToken = { startIndex: number; scopes: string };

// What carries from one line to the next: an open multi-line string.
export type TomlState = { open: '"""' | "'''" | null };

export const TOML_INITIAL_STATE: TomlState = { open: null };

const BARE_KEY = /^[A-Za-z0-9_-]+/;
const NUMBER = /^[+-]?(?:0x[0-9A-Fa-f_]+|0o[0-7_]+|0b[01_]+|inf|nan|\d[\d_]*(?:\.[\d_]+)?(?:[eE][+-]?\d+)?)/;
const DATE = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})?)?|^\d{2}:\d{2}:\d{2}(?:\.\d+)?/;
const BOOLEAN = /^(?:true|false)(?![A-Za-z0-9_-])/;

// The end of a basic string starting at `from` (index after the closing
// quote), or -1 when the line ends first. Escapes are skipped.
function basicEnd(line: string, from: number, quote: string): number {
  for (let i = from; i < line.length; i++) {
    if (quote === '"' || quote === '"""') {
      if (line[i] === "\\") {
        i++;
        continue;
      }
    }
    if (line.startsWith(quote, i)) return i + quote.length;
  }
  return -1;
}

export function tokenizeTomlLine(line: string, state: TomlState): { tokens: TomlToken[]; endState: TomlState } {
  const tokens: TomlToken[] = [];
  const push = (startIndex: number, scopes: string) => {
    if (tokens.length > 0 && tokens[tokens.length - 1].scopes === scopes) return;
    tokens.push({ startIndex, scopes });
  };
  let i = 0;
  if (state.open) {
    push(0, "string");
    const end = basicEnd(line, 0, state.open);
    if (end < 0) return { tokens, endState: state };
    i = end;
  }
  // At the start of a line (after white space) a key or a table header may
  // stand; after "=" comes a value.
  let expectKey = true;
  let depth = 0; // inside [ ] or { } of a value
  while (i < line.length) {
    const ch = line[i];
    const rest = line.slice(i);
    if (ch === " " || ch === "\t") {
      push(i, "white");
      i++;
      continue;
    }
    if (ch === "#") {
      push(i, "comment");
      break;
    }
    if (expectKey && depth === 0 && ch === "[") {
      // A table header, "[a.b]" or "[[a]]", up to its closing bracket.
      const close = line.indexOf("]", i);
      const end = close < 0 ? line.length : line.startsWith("]]", close) ? close + 2 : close + 1;
      push(i, "type");
      i = end;
      continue;
    }
    if (ch === '"' || ch === "'") {
      const quote = rest.startsWith('"""') ? '"""' : rest.startsWith("'''") ? "'''" : ch;
      push(i, expectKey && depth === 0 ? "key" : "string");
      const end = basicEnd(line, i + quote.length, quote);
      if (end < 0) {
        if (quote.length === 3) return { tokens, endState: { open: quote as '"""' | "'''" } };
        break;
      }
      i = end;
      continue;
    }
    if (ch === "=") {
      push(i, "delimiter");
      expectKey = false;
      i++;
      continue;
    }
    if (ch === "[" || ch === "{") {
      push(i, "delimiter.bracket");
      depth++;
      // Inside an inline table, keys come again.
      expectKey = ch === "{";
      i++;
      continue;
    }
    if (ch === "]" || ch === "}") {
      push(i, "delimiter.bracket");
      depth = Math.max(0, depth - 1);
      i++;
      continue;
    }
    if (ch === "," || ch === ".") {
      push(i, "delimiter");
      if (ch === ",") expectKey = depth > 0 && isInlineTable(line, i);
      i++;
      continue;
    }
    if (expectKey) {
      const key = BARE_KEY.exec(rest);
      if (key) {
        push(i, "key");
        i += key[0].length;
        continue;
      }
    } else {
      const literal = DATE.exec(rest) ?? (BOOLEAN.test(rest) ? null : NUMBER.exec(rest));
      if (literal && literal[0].length > 0) {
        push(i, DATE.test(rest) ? "number.date" : "number");
        i += literal[0].length;
        continue;
      }
      const bool = BOOLEAN.exec(rest);
      if (bool) {
        push(i, "keyword");
        i += bool[0].length;
        continue;
      }
    }
    push(i, "text");
    i++;
  }
  return { tokens, endState: TOML_INITIAL_STATE };
}

// Whether the nearest unclosed bracket before `at` is a "{".
function isInlineTable(line: string, at: number): boolean {
  let depth = 0;
  for (let j = at - 1; j >= 0; j--) {
    const c = line[j];
    if (c === "]" || c === "}") depth++;
    else if (c === "[" || c === "{") {
      if (depth === 0) return c === "{";
      depth--;
    }
  }
  return false;
}
