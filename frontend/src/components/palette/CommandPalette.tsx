// The command palette: every entry under its group's heading, filtered by
// the menu's own fuzzy matching on the titles; also the one listener that
// dispatches every shortcut chord while the palette is closed. The list and
// the listener are there from the start; the menu's code is fetched when
// the palette first opens.

import { lazy, useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import type { CommandEntry } from "../../lib/hotkeys";
import { dispatchKeyPress, isPaletteToggle } from "../../lib/shortcuts";
import { useCommandPaletteStore } from "../../stores/commandPaletteStore";
import { useProcedureStore, selectCurrentProcedureState } from "../../stores/procedure/procedureStore";
import { useProcedureLibraryStore } from "../../stores/procedure/libraryStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useWindowStore } from "../../stores/windowStore";
import { useI18nStore } from "../../i18n/i18nStore";
import { useTheme } from "../theme/ThemeProvider";
import { WhenWanted } from "../WhenWanted";
import { getAllCommands } from "../../stores/flows/palette";

const PaletteMenu = lazy(() => import("./PaletteMenu"));

// The entry list for the present state; re-built whenever the palette
// renders, which it does on every change the entries depend on (the
// language among them).
function useCommandList(): CommandEntry[] {
  const navigate = useNavigate();
  const { theme, setTheme } = useTheme();
  useCommandPaletteStore((s) => s.open);
  useProcedureStore((s) => s.procedure_file);
  useProcedureStore((s) => selectCurrentProcedureState(s)?.validation);
  useProcedureStore((s) => selectCurrentProcedureState(s)?.config);
  useRuntimeStore((s) => s.execution.selection);
  useRuntimeStore((s) => s.execution.expandedPhaseId);
  useRuntimeStore((s) => s.execution.expandedPlugKey);
  useRuntimeStore((s) => s.execution.isRunning || s.execution.isCleaningUp);
  useProcedureLibraryStore((s) => s.recentProcedures);
  useWindowStore((s) => s.isFullscreen);
  useI18nStore((s) => s.i18n);
  return getAllCommands({ theme, setTheme, router: { navigate } });
}

function useKeyDispatch(latest: { current: CommandEntry[] }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const palette = useCommandPaletteStore.getState();
      if (isPaletteToggle(event)) {
        event.preventDefault();
        palette.toggleOpen();
        return;
      }
      if (palette.open) return;
      if (dispatchKeyPress(event, latest.current)) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest]);
}

export function CommandPalette() {
  const open = useCommandPaletteStore((s) => s.open);
  const list = useCommandList();
  const latest = useRef(list);
  latest.current = list;
  useKeyDispatch(latest);
  // Once fetched, the menu stays mounted, so that it closes as it always did.
  return (
    <WhenWanted wanted={open}>
      <PaletteMenu open={open} list={list} />
    </WhenWanted>
  );
}
