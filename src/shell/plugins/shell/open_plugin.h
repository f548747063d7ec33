// File: shell/plugins/shell/open_plugin.h
//
// OpenPlugin ("plugin:shell|open"), the one granted command of the
// process-spawning plug-in: a target that matches the configured open
// pattern ("^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+") is handed to
// `xdg-open` as its one argument, through the process layer (its own
// process group, never a shell). The call waits up to 2 s for xdg-open to
// end and reports a failing exit; one still running then (xdg-open may
// wait on the program it started) is reaped by a thread of the plug-in,
// and killed with its group when the application ends. Anything else is
// refused and nothing runs; `execute`, `spawn`, `kill` and `stdin_write`
// answer "Command {} not found".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/thread.h"
#include "shell/plugin.h"

namespace zr::shell::plugins {

class OpenPlugin final : public Plugin {
 public:
  // `opener`: the program run with the target ("xdg-open", looked up on PATH).
  explicit OpenPlugin(std::string opener = "xdg-open") : opener_(std::move(opener)) {}

  std::string_view name() const override { return "shell"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

 private:
  Result<doc::Node> open(const PluginCall& call);

  const std::string opener_;
  std::mutex mu_;
  std::vector<runtime::Thread> reapers_;
};

// matches_open_pattern()
//
// Whether `target` may be opened.
bool matches_open_pattern(std::string_view target);

}  // namespace zr::shell::plugins
