// File: shell/plugins/process/process_plugin.h
//
// ProcessPlugin ("plugin:process|restart"): the application's exit path
// (runs' work killed, the child groups swept, the instance lock released),
// then this executable again in place of the process, so no run outlives
// the old image. `exit` answers "Command {} not found".
#pragma once

#include <filesystem>

#include "shell/plugin.h"

namespace zr::shell::plugins {

class ProcessPlugin final : public Plugin {
 public:
  // `executable`: what the restart runs (the path this process started
  // from, taken before an update replaced the file).
  explicit ProcessPlugin(std::filesystem::path executable) : executable_(std::move(executable)) {}

  std::string_view name() const override { return "process"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override {
    if (call.command != "restart") return std::nullopt;
    call.host.request_exit(0, executable_);
    return doc::Node::null();
  }

 private:
  const std::filesystem::path executable_;
};

}  // namespace zr::shell::plugins
