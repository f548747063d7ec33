/*
 * Switches the GTK window in or out of full screen on the window's own thread and reports an error
 * when that could not be done.
 */
#include "shell/plugins/window/window_plugin.h"

#include <gtk/gtk.h>

#include "shell/plugins/args.h"

namespace zr::shell::plugins {

std::optional<Result<doc::Node>> WindowPlugin::invoke(const PluginCall& call) {
  if (call.command != "set_fullscreen") return std::nullopt;
  return [&]() -> Result<doc::Node> {
    Args a(call);
    const std::optional<bool> value = TRY(a.opt_bool("value"));
    if (!value) return std::unexpected(a.missing("value"));
    bool shown = false;
    PluginHost& host = call.host;
    // The step writes to locals by reference, so this relies on the call returning only after it
    // has run.
    const bool ran = host.run_on_window_thread([&] {
      void* window = host.native_window();
      if (!window) return;
      if (*value) gtk_window_fullscreen(GTK_WINDOW(window));
      else gtk_window_unfullscreen(GTK_WINDOW(window));
      shown = true;
    });
    if (!ran || !shown) return std::unexpected(std::string("the window is gone"));
    return doc::Node::null();
  }();
}

}  // namespace zr::shell::plugins
