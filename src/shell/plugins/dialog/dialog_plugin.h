// File: shell/plugins/dialog/dialog_plugin.h
//
// DialogPlugin ("plugin:dialog|open", "plugin:dialog|save"): the system's
// file chooser (GTK's native chooser, modal on the window, run on the
// window's thread). Options: title, defaultPath, filters ([{name,
// extensions}]), directory and multiple (open), canCreateDirectories.
// `open` answers null (cancelled), a path, or a list of paths with
// "multiple"; `save` null or a path. With the test bridge on, the answer is
// the next one the test scripted (PluginHost::take_scripted_dialog_answer)
// and no chooser is shown; none scripted is an error. `ask`, `confirm` and
// `message` answer "Command {} not found".
#pragma once

#include "shell/plugin.h"

namespace zr::shell::plugins {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;
};

}  // namespace zr::shell::plugins
