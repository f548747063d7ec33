// A collapsible section inside a sheet.

import { useState, type ReactNode } from "react";
import { ChevronDown } from "lucide-react";

export type SheetSectionProps = {
  title: ReactNode;
  icon?: ReactNode;
  subtitle?: ReactNode;
  // Controls at the right of the header: clicks and keys on them act, not
  // fold. Given as a function, they can also unfold the section.
  action?: ReactNode | ((expand: () => void) => ReactNode);
  defaultExpanded?: boolean;
  id?: string;
  onSectionChange?: (expanded: boolean) => void;
  children?: ReactNode;
};

export function SheetSection({ title, icon, subtitle, action, defaultExpanded = false, id, onSectionChange, children }: SheetSectionProps) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  const toggle = () => {
    const next = !expanded;
    setExpanded(next);
    onSectionChange?.(next);
  };
  const expand = () => {
    if (!expanded) toggle();
  };
  return (
    <section id={id} className="border-b last:border-b-0">
      <div
        role="button"
        tabIndex={0}
        aria-expanded={expanded}
        onClick={toggle}
        onKeyDown={(e) => e.target === e.currentTarget && (e.key === "Enter" || e.key === " ") && (e.preventDefault(), toggle())}
        className="flex min-h-14 cursor-pointer items-center gap-2 py-2"
      >
        {icon && <span className="text-muted-foreground [&_svg]:size-4">{icon}</span>}
        <span className="font-medium">{title}</span>
        {subtitle && <span className="text-xs text-muted-foreground">{subtitle}</span>}
        <span className="ml-auto flex items-center gap-2">
          {action && <span onClick={(e) => e.stopPropagation()}>{typeof action === "function" ? action(expand) : action}</span>}
          <ChevronDown className={`size-4 transition-transform ${expanded ? "rotate-180" : ""}`} aria-hidden />
        </span>
      </div>
      {expanded && <div className="pb-4">{children}</div>}
    </section>
  );
}
