// A phase's or plug's `python` reference: "module:callable", a dotted module
// or a file path, and the file behind it.

import type { PythonCallable } from "../../bindings";

export type Reference = { module: string; callable: string; analyzeWith: string | null };

export function readReference(text: string): Reference {
  if (text !== "" && text.split(":").length === 2) {
    const [module, callable] = text.split(":");
    return { module, callable, analyzeWith: callable };
  }
  const dot = text.lastIndexOf(".");
  return { module: text, callable: dot >= 0 ? text.slice(dot + 1) : "", analyzeWith: null };
}

export function modulePath(module: string, procedureDir: string): string {
  if (module.includes("/") || module.includes("\\")) {
    const path = module.startsWith("~") ? module : `${procedureDir}/${module}`;
    return path.endsWith(".py") ? path : `${path}.py`;
  }
  return `${procedureDir}/${module.split(".").join("/")}.py`;
}

const withoutPy = (text: string) => (text.endsWith(".py") ? text.slice(0, -3) : text);

// A chosen file inside the procedure folder becomes a dotted module; null
// for a file elsewhere (the caller asks for a relative path).
export function moduleInside(file: string, procedureDir: string): string | null {
  const f = file.replace(/\\/g, "/");
  const dir = procedureDir.replace(/\\/g, "/").replace(/\/+$/, "");
  if (!f.startsWith(`${dir}/`)) return null;
  return withoutPy(f.slice(dir.length + 1)).split("/").join(".");
}

export const moduleOutside = (relative: string) => withoutPy(relative.replace(/\\/g, "/"));

// The callable to report after an analysis, or null when the given one is
// there (nothing to change) or nothing is.
export function pickCallable(found: PythonCallable[], wanted: string | null, module: string): string | null {
  if (found.length === 0) return null;
  if (wanted !== null && found.some((c) => c.name === wanted)) return null;
  const last = module.split(".").pop();
  return (found.find((c) => c.name === last) ?? found[0]).name;
}
