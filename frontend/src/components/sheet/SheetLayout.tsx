// The frame of every side sheet: a modal panel from the right.

import { useEffect, useRef, type ReactNode } from "react";
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";

export type SheetLayoutProps = {
  open: boolean;
  onOpenChange(open: boolean): void;
  onOpen?: () => void;
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  scroll?: boolean;
  wide?: boolean;
  // Escape on the sheet; preventing its default keeps the sheet open.
  onEscapeKeyDown?: (event: KeyboardEvent) => void;
};

export function SheetLayout({ open, onOpenChange, onOpen, title, description, icon, children, footer, scroll = true, wide = false, onEscapeKeyDown }: SheetLayoutProps) {
  const t = useTranslations("StudioPage.components.sheetLayout");
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open && !wasOpen.current) onOpen?.();
    wasOpen.current = open;
  }, [open, onOpen]);

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content
          onOpenAutoFocus={(e) => e.preventDefault()}
          onEscapeKeyDown={onEscapeKeyDown}
          className={`fixed inset-y-0 right-0 z-50 flex h-full w-3/4 flex-col border-l bg-background shadow-lg ${wide ? "sm:max-w-4xl" : "sm:max-w-2xl"}`}
        >
          <div className="flex items-start gap-3 p-4">
            {icon && <div className="mt-0.5 text-muted-foreground [&_svg]:size-5">{icon}</div>}
            <div className="min-w-0 flex-1">
              <Dialog.Title className="font-semibold">{title}</Dialog.Title>
              <Dialog.Description className="text-sm text-muted-foreground">{description}</Dialog.Description>
            </div>
          </div>
          <div className={`min-h-0 flex-1 border-t ${scroll ? "overflow-y-auto px-4 pb-4" : "overflow-hidden"}`}>{children}</div>
          {footer && <div className="flex justify-end gap-2 border-t p-4">{footer}</div>}
          <Dialog.Close aria-label={t("close")} className="absolute top-4 right-4 rounded-sm opacity-70 hover:opacity-100">
            <X className="size-4" aria-hidden />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
