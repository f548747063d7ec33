import type { ReactNode } from "react";

// One titled block of an open row.
export function Section({ title, icon, action, testId, children }: { title: string; icon: ReactNode; action?: ReactNode; testId?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5" data-testid={testId}>
      <div className="flex items-center gap-1.5 text-xs font-medium text-muted-foreground [&_svg]:size-3.5">
        {icon}
        <h4>{title}</h4>
        {action && <span className="ml-auto">{action}</span>}
      </div>
      {children}
    </section>
  );
}
