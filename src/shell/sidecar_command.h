// File: shell/sidecar_command.h
//
// SidecarCommand is a program shipped beside the application (such as
// "uv"), located by the application handle, made ready to run: the caller
// sets arguments, environment variables and the working directory, then
// either runs it to its end (output()) or starts it with its output as
// events (spawn()). The rest of the environment is the application's; the
// process hygiene is the process layer's (own group, stdin from /dev/null,
// killed with its handle).
//
// Value type; copyable. Running it blocks the calling thread (output()) or
// starts a reader thread (spawn()); never call output() on the Pool.
//
// Example:
//   SidecarCommand uv = TRY(app->sidecar("uv"));
//   uv.args({"sync", "--group", "studio"}).env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
//   SidecarOutput out = TRY(uv.output());
//   if (out.code != 0) ...   // no code: a signal ended it
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"
#include "process/child_stream.h"
#include "process/command.h"

namespace zr::shell {

// SidecarOutput: what a sidecar run to its end left behind.
struct SidecarOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> code;  // none when a signal ended it
};

// SidecarEvent: one line of standard output or error (bytes), an error
// report, or the termination (exit code and/or signal); the last event.
using SidecarEvent = process::ChildEvent;

// SidecarChild: the started sidecar; next() gives its events in arrival
// order. Destroying it kills the sidecar's group if it still runs.
using SidecarChild = process::ChildStream;

class SidecarCommand {
 public:
  // The program found on disk by the application handle.
  explicit SidecarCommand(std::filesystem::path program) : cmd_(program.string()) {}

  SidecarCommand& args(std::vector<std::string> a);
  SidecarCommand& arg(std::string a);
  SidecarCommand& env(std::string name, std::string value);
  SidecarCommand& current_dir(std::filesystem::path dir);

  const process::Command& command() const { return cmd_; }

  // SidecarCommand::output()
  //
  // Runs to the end, collecting both streams whole. The error (it could not
  // be started or waited for, or `stop` fired) is the process layer's text.
  [[nodiscard]] Result<SidecarOutput> output(std::stop_token stop = {}) const;

  // SidecarCommand::spawn()
  //
  // Starts it; its events then come from the returned child.
  [[nodiscard]] Result<SidecarChild> spawn() const;

 private:
  process::Command cmd_;
};

}  // namespace zr::shell
