// Shortening a path from the start: at most `n` characters, else "…" and
// the last n - 1.
export function shortenPathStart(path: string, n: number): string {
  return path.length <= n ? path : `…${path.slice(path.length - (n - 1))}`;
}
