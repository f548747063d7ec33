// The code-editor component, bundled: the editor core with the languages
// the sheet uses, its workers from this origin, our TOML colouring and the
// two themes. Fetched once, at the first opening of a code editor.

import * as monaco from "monaco-editor/esm/vs/editor/edcore.main.js";
import "monaco-editor/esm/vs/basic-languages/yaml/yaml.contribution.js";
import "monaco-editor/esm/vs/basic-languages/python/python.contribution.js";
import "monaco-editor/esm/vs/language/json/monaco.contribution.js";
import EditorWorker from "monaco-editor/esm/vs/editor/editor.worker.js?worker";
import JsonWorker from "monaco-editor/esm/vs/language/json/json.worker.js?worker";
import { TOML_INITIAL_STATE, tokenizeTomlLine, type TomlState } from "../../lib/toml";

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

self.MonacoEnvironment = {
  getWorker: (_id, label) => (label === "json" ? new JsonWorker() : new EditorWorker()),
};

class TomlLineState implements monaco.languages.IState {
  constructor(readonly value: TomlState) {}
  clone(): TomlLineState {
    return new TomlLineState(this.value);
  }
  equals(other: monaco.languages.IState): boolean {
    return other instanceof TomlLineState && other.value.open === this.value.open;
  }
}

monaco.languages.register({ id: "toml", extensions: [".toml"], aliases: ["TOML", "toml"] });
monaco.languages.setTokensProvider("toml", {
  getInitialState: () => new TomlLineState(TOML_INITIAL_STATE),
  tokenize(line, state) {
    const out = tokenizeTomlLine(line, (state as TomlLineState).value);
    return { tokens: out.tokens, endState: new TomlLineState(out.endState) };
  },
});
monaco.languages.setLanguageConfiguration("toml", {
  comments: { lineComment: "#" },
  brackets: [
    ["[", "]"],
    ["{", "}"],
  ],
  autoClosingPairs: [
    { open: "[", close: "]" },
    { open: "{", close: "}" },
    { open: '"', close: '"' },
    { open: "'", close: "'" },
  ],
});

monaco.editor.defineTheme("zintrover-light", { base: "vs", inherit: true, rules: [], colors: { "editor.background": "#ffffff" } });
monaco.editor.defineTheme("zintrover-dark", { base: "vs-dark", inherit: true, rules: [], colors: { "editor.background": "#09090b" } });

export { monaco };
