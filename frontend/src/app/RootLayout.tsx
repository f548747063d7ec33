import { useEffect } from "react";
import { Outlet } from "react-router";
import { Toaster } from "sonner";
import { I18nProvider } from "../i18n/I18nProvider";
import { NetworkStatusProvider } from "../components/network/NetworkStatusProvider";
import { TRPCContextProvider } from "../components/dashboard/TRPCContext";
import { UserProvider } from "../components/dashboard/UserProvider";
import { DashboardUploadProvider } from "../components/dashboard/DashboardUploadProvider";
import { ThemeProvider, useTheme } from "../components/theme/ThemeProvider";
import { OfflineBanner } from "../components/OfflineBanner";
import { GlobalSheets } from "../components/GlobalSheets";
import { CommandPalette } from "../components/palette/CommandPalette";
import { ExecutionBarSlot, ExecutionBarSpacer } from "../components/execution/ExecutionBarSlot";
import { useCommandPaletteStore } from "../stores/commandPaletteStore";
import { startAnalytics } from "../lib/analytics";

// The header is part of the first bundle: its code is there before the
// first paint, so no placeholder ever stands in for it.
import { Header } from "../components/header/Header";

function ThemedToaster() {
  const { resolvedTheme } = useTheme();
  return <Toaster position="top-center" expand closeButton theme={resolvedTheme} toastOptions={{ style: { maxWidth: "28rem" } }} />;
}

// Starts the analytics client (when configured) once the frame has been
// painted, so that its code never delays the first paint.
function AnalyticsAfterFirstPaint() {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => void startAnalytics(), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return null;
}

const toggleCommandPalette = () => {
  const palette = useCommandPaletteStore.getState();
  palette.setOpen(!palette.open);
};

export function RootLayout() {
  return (
    <I18nProvider>
      <NetworkStatusProvider>
        <TRPCContextProvider>
        <UserProvider>
        <ThemeProvider>
          <DashboardUploadProvider />
          <div className="flex h-screen flex-col">
            <Header onSearch={toggleCommandPalette} />
            <OfflineBanner />
            <main className="min-h-0 flex-1 overflow-y-auto" data-testid="content">
              <div className="mx-auto flex max-w-4xl flex-col gap-4 px-8 py-8 sm:px-12 lg:px-16">
                <Outlet />
              </div>
              <ExecutionBarSpacer />
            </main>
          </div>
          <ExecutionBarSlot />
          <GlobalSheets />
          <CommandPalette />
          <ThemedToaster />
          <AnalyticsAfterFirstPaint />
        </ThemeProvider>
        </UserProvider>
        </TRPCContextProvider>
      </NetworkStatusProvider>
    </I18nProvider>
  );
}
