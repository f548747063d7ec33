// The dashboard procedure a procedure is linked to: its name once the
// dashboard has named it, else "Procedure" with the id.

import { useEffect, type ReactNode } from "react";
import { Tooltip } from "radix-ui";
import { ExternalLink, List, Unlink } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { useReportsStore } from "../../stores/reportsStore";
import { IconTip } from "../header/menu";
import { openDashboardProcedure, useReportsAccount } from "./links";

export type LinkedProcedureItemProps = {
  procedureId: string | null | undefined;
  variant?: "outline" | "muted";
  onUnlink?: () => void;
  showDashboardLink?: boolean;
};

function TipButton({ label, onClick, testId, children }: { label: string; onClick(): void; testId: string; children: ReactNode }) {
  return (
    <IconTip label={label}>
      <button
        type="button"
        aria-label={label}
        data-testid={testId}
        onClick={(e) => (e.stopPropagation(), onClick())}
        className="rounded-md p-1.5 text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        {children}
      </button>
    </IconTip>
  );
}

export function LinkedProcedureItem({ procedureId, variant = "outline", onUnlink, showDashboardLink = true }: LinkedProcedureItemProps) {
  const t = useTranslations("StudioPage.components.linkedProcedureItem");
  const { client, organizationSlug } = useReportsAccount();
  const id = procedureId ?? "";
  const known = useReportsStore((s) => (id ? (s.linkedProcedures[id] ?? null) : null));

  useEffect(() => {
    if (id && client) void useReportsStore.getState().fetchLinkedProcedure(id, client);
  }, [id, client]);

  const look = variant === "muted" ? "bg-muted/50" : "border";
  return (
    <Tooltip.Provider delayDuration={0}>
      <div className={`flex items-center gap-3 rounded-md px-3 py-2 ${look}`} data-testid="linked-procedure-item" data-known={known !== null}>
        <List className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        <div className="min-w-0 flex-1">
          {known ? (
            <p className="truncate text-sm font-medium">{known.name}</p>
          ) : (
            <>
              <p className="text-sm font-medium">{t("procedure")}</p>
              <p className="selectable truncate font-mono text-xs text-muted-foreground">{id || t("notConfigured")}</p>
            </>
          )}
        </div>
        {known && organizationSlug && showDashboardLink && (
          <TipButton label={t("openInDashboard")} onClick={() => void openDashboardProcedure(organizationSlug, id)} testId="linked-procedure-open">
            <ExternalLink className="size-4" aria-hidden />
          </TipButton>
        )}
        {/* Unlinking needs no answer of the dashboard (signed out, say). */}
        {onUnlink && (
          <TipButton label={t("unlink")} onClick={onUnlink} testId="linked-procedure-unlink">
            <Unlink className="size-4" aria-hidden />
          </TipButton>
        )}
      </div>
    </Tooltip.Provider>
  );
}
