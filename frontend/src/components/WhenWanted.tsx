// A part whose code is fetched when it is first wanted: nothing before,
// and once mounted it stays mounted (it closes with its own animation and
// keeps its state).

import { Suspense, useEffect, useState, type ReactNode } from "react";

export function WhenWanted({ wanted, children }: { wanted: boolean; children: ReactNode }) {
  const [mounted, setMounted] = useState(false);
  useEffect(() => {
    if (wanted) setMounted(true);
  }, [wanted]);
  if (!mounted && !wanted) return null;
  return <Suspense fallback={null}>{children}</Suspense>;
}
