// Light, dark or the operating system's scheme, kept under "theme" in local
// storage and written as the class "light" or "dark" on the root element.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

export type Theme = "light" | "dark" | "system";
const STORAGE_KEY = "theme";
const QUERY = "(prefers-color-scheme: dark)";

type ThemeValue = { theme: Theme; resolvedTheme: "light" | "dark"; setTheme(theme: Theme): void };

const ThemeContext = createContext<ThemeValue | null>(null);

function readStored(): Theme {
  try {
    const v = localStorage.getItem(STORAGE_KEY);
    return v === "light" || v === "dark" || v === "system" ? v : "system";
  } catch {
    return "system";
  }
}

const systemTheme = (): "light" | "dark" => (window.matchMedia?.(QUERY).matches ? "dark" : "light");

function setRootClass(resolved: "light" | "dark"): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
}

// A change of theme: no colour transitions while it happens.
function changeClass(resolved: "light" | "dark"): void {
  const style = document.createElement("style");
  style.appendChild(document.createTextNode("*,*::before,*::after{transition:none!important}"));
  document.head.appendChild(style);
  setRootClass(resolved);
  void window.getComputedStyle(document.body).opacity;
  setTimeout(() => document.head.removeChild(style), 1);
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(readStored);
  const [system, setSystem] = useState<"light" | "dark">(systemTheme);

  useEffect(() => {
    const media = window.matchMedia?.(QUERY);
    if (!media) return;
    const onChange = () => setSystem(media.matches ? "dark" : "light");
    media.addEventListener("change", onChange);
    return () => media.removeEventListener("change", onChange);
  }, []);

  const resolvedTheme = theme === "system" ? system : theme;
  // The first theme is written before anything inside the provider has been
  // styled: nothing can transition yet, so it needs no guard (and no forced
  // style pass before the first paint).
  const applied = useRef<"light" | "dark" | null>(null);
  if (applied.current === null) {
    setRootClass(resolvedTheme);
    applied.current = resolvedTheme;
  }
  useEffect(() => {
    if (applied.current === resolvedTheme) return;
    applied.current = resolvedTheme;
    changeClass(resolvedTheme);
  }, [resolvedTheme]);

  const setTheme = useCallback((next: Theme) => {
    setThemeState(next);
    try {
      localStorage.setItem(STORAGE_KEY, next);
    } catch (error) {
      console.error("Failed to store the theme:", error);
    }
  }, []);

  const value = useMemo(() => ({ theme, resolvedTheme, setTheme }), [theme, resolvedTheme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (value === null) throw new Error("useTheme must be used within ThemeProvider");
  return value;
}
