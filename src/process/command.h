// File: process/command.h
//
// Command describes one child process to start: the program, its arguments,
// changes to the environment, the working directory, and where standard
// output and standard error go. It is plain data; spawn() (process/spawn.h)
// starts it, run_to_end() (process/run.h) runs it to its end, ChildStream
// (process/child_stream.h) starts it with its output as events.
//
// Every child gets standard input from /dev/null and a process group of its
// own; those are not options.
//
// Example:
//   Command c("uv", {"sync"});
//   c.set_env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
//
// Traps: `program` without a slash is looked up on the child's PATH (after
// the edits); with a slash it is a path, and a relative one is taken from
// the child's working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zr::process {

// The descriptor on which a child finds Command::handover.
inline constexpr int kHandoverFd = 3;
// The most bytes a handover may carry (what a pipe takes without a reader).
inline constexpr size_t kHandoverLimit = 4096;

// Stdio: where a child's standard output or standard error goes.
enum class Stdio : uint8_t {
  Pipe,     // a pipe whose read end the caller receives
  Null,     // /dev/null
  Inherit,  // the back end's own stream
};

// EnvEdit: one change to the inherited environment; no value removes it.
struct EnvEdit {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvEdit&) const = default;
};

struct Command {
  Command() = default;
  explicit Command(std::string program_name, std::vector<std::string> arguments = {})
      : program(std::move(program_name)), args(std::move(arguments)) {}

  std::string program;
  std::vector<std::string> args;
  // Applied in order over the back end's environment at spawn time; a later
  // edit of the same name wins.
  std::vector<EnvEdit> env;
  // The child's working directory; the back end's own when absent.
  std::optional<std::filesystem::path> cwd;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Bytes the child reads once from descriptor kHandoverFd, the read end of
  // a pipe that holds them and nothing more (its write end is closed before
  // the child starts, so the child reads them and then end of file). For
  // what must never be in the environment or on the command line, which
  // other processes of the user can read. At most kHandoverLimit bytes.
  std::optional<std::string> handover;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.push_back({std::move(name), std::move(value)});
    return *this;
  }
  Command& remove_env(std::string name) {
    env.push_back({std::move(name), std::nullopt});
    return *this;
  }
  Command& current_dir(std::filesystem::path dir) {
    cwd = std::move(dir);
    return *this;
  }
};

// child_environment()
//
// The environment a child of `edits` gets, as "NAME=value" entries: the
// current process's environment with the edits applied in order. Entries
// keep their order; a set of a new name appends.
std::vector<std::string> child_environment(const std::vector<EnvEdit>& edits);

}  // namespace zr::process
