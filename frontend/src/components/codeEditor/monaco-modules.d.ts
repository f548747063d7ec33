// The editor's ESM entry points used here, typed by its public API.
declare module "monaco-editor/esm/vs/editor/edcore.main.js" {
  export * from "monaco-editor";
}
declare module "monaco-editor/esm/vs/basic-languages/yaml/yaml.contribution.js";
declare module "monaco-editor/esm/vs/basic-languages/python/python.contribution.js";
declare module "monaco-editor/esm/vs/language/json/monaco.contribution.js";
