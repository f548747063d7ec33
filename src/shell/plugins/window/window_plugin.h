// File: shell/plugins/window/window_plugin.h
//
// WindowPlugin ("plugin:window|set_fullscreen"): puts the window into full
// screen ("value": true) or back, on the window's thread. The window
// queries and every other window command answer "Command {} not found".
#pragma once

#include "shell/plugin.h"

namespace zr::shell::plugins {

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;
};

}  // namespace zr::shell::plugins
