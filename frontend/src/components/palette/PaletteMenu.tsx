// The palette's menu (CommandPalette holds the entry list and the listener).

import type { ReactNode } from "react";
import { Command, defaultFilter } from "cmdk";
import { Download, FileText, FolderOpen, Home, ListTree, Monitor, Plug, Search, Settings } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import type { CommandEntry, CommandGroup } from "../../lib/hotkeys";
import { groupCommands, useCommandPaletteStore } from "../../stores/commandPaletteStore";
import { HotkeyKeys } from "../HotkeyKeys";

const GROUP_ICONS: Partial<Record<CommandGroup, ReactNode>> = {
  currentProcedure: <FileText />,
  execution: <Settings />,
  navigation: <Home />,
  updates: <Download />,
  phase: <ListTree />,
  plug: <Plug />,
  procedures: <FolderOpen />,
  window: <Monitor />,
};

// An item's value is its title and its id (titles may repeat); only the
// title is matched.
const SEPARATOR = "\u0001";
function filter(value: string, search: string, keywords?: string[]): number {
  const title = value.split(SEPARATOR)[0];
  // A fuzzy match needs every typed character in the title.
  if (search.length > title.length) return 0;
  return defaultFilter!(title, search, keywords);
}

export default function PaletteMenu({ open, list }: { open: boolean; list: CommandEntry[] }) {
  const tr = useTranslations("CommandPalette");
  const run = (entry: CommandEntry) => {
    useCommandPaletteStore.getState().setOpen(false);
    entry.action();
  };

  return (
    <Command.Dialog
      open={open}
      onOpenChange={(next) => useCommandPaletteStore.getState().setOpen(next)}
      label={tr("label")}
      filter={filter}
      overlayClassName="fixed inset-0 z-50 bg-black/50"
      contentClassName="fixed top-[15%] left-1/2 z-50 w-full max-w-lg -translate-x-1/2 overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
    >
      <div className="flex items-center gap-2 border-b px-3" data-testid="command-palette">
        <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        <Command.Input placeholder={tr("placeholder")} className="h-11 w-full bg-transparent text-sm outline-none placeholder:text-muted-foreground" />
      </div>
      <Command.List className="max-h-[min(24rem,60vh)] overflow-y-auto overflow-x-hidden p-1">
        <Command.Empty className="py-6 text-center text-sm text-muted-foreground">{tr("noResultsFound")}</Command.Empty>
        <PaletteGroups list={list} onRun={run} />
      </Command.List>
    </Command.Dialog>
  );
}

// The entries under their groups' headings, inside the menu's list.
export function PaletteGroups({ list, onRun }: { list: CommandEntry[]; onRun(entry: CommandEntry): void }) {
  const heading = useTranslations("CommandPalette.groups");
  const groups = groupCommands(list.filter((e) => !e.disabled || e.disabledReason));
  return (Object.entries(groups) as [CommandGroup, CommandEntry[]][]).map(([group, entries]) => (
    <Command.Group
      key={group}
      heading={heading(group)}
      className="[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1.5 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-muted-foreground"
    >
      {entries.map((entry) => (
        <Command.Item
          key={entry.id}
          value={`${entry.title}${SEPARATOR}${entry.id}`}
          onSelect={() => onRun(entry)}
          disabled={entry.disabled}
          title={entry.disabledReason}
          data-command-id={entry.id}
          className="flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none select-none data-[selected=true]:bg-accent data-[selected=true]:text-accent-foreground data-[disabled=true]:opacity-60 [&_svg]:size-4 [&_svg]:text-muted-foreground"
        >
          {entry.icon ?? GROUP_ICONS[group]}
          {entry.disabledReason ? (
            <span className="flex min-w-0 flex-col">
              <span className="truncate">{entry.title}</span>
              <span className="text-xs text-muted-foreground" data-testid="command-disabled-reason">
                {entry.disabledReason}
              </span>
            </span>
          ) : (
            <>
              <span className="truncate">{entry.title}</span>
              <HotkeyKeys chord={entry.hotkey} />
            </>
          )}
        </Command.Item>
      ))}
    </Command.Group>
  ));
}
