// File: execution/runtime/shell_command.h
//
// Starting a shell-command phase's command: resolve_working_directory()
// says where it runs, ShellCommandBuilder which program starts it and how
// (the shell table of procedure/schema/phase_actions.h: program, its
// command option, then the whole command text as one argument, never split
// or quoted here) and starts it through the process layer, so the command
// leads a process group of its own, reads end of file on standard input and
// inherits the back end's environment unchanged.
//
// Plain values used by one job flow; no locks.
//
// Example:
//   ShellCommandBuilder b = TRY(ShellCommandBuilder::create(job.shell));
//   process::Child c = TRY(std::move(b).command(text).working_dir(dir).spawn());
//
// Traps: the namespace is zr::execution::runtime::shell, so inside
// zr::execution the name `runtime::` means zr::execution::runtime once this
// header is included; write ::zr::runtime for the runtime kit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "process/child.h"
#include "process/command.h"

namespace zr::execution::runtime::shell {

// resolve_working_directory()
//
// Where a command runs: an absolute `working_directory` unchanged; a
// relative one joined to `base_directory` (unchanged without a base); with
// none, the base; with neither, the back end's current directory ("." when
// that cannot be read). Never fails and never looks at the file system
// beyond the current directory.
std::filesystem::path resolve_working_directory(const std::optional<std::string>& working_directory,
                                                const std::optional<std::string>& base_directory);

// SpawnError
//
// Why a shell command did not start: NotFound when the shell program is not
// on the search path, Other for every other failure (its text says what).
struct SpawnError {
  enum class Kind : uint8_t { NotFound, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// ShellCommandBuilder
//
// The command line of one shell command, built step by step and used up by
// spawn(). Move-only in practice (each step takes and returns it).
class ShellCommandBuilder {
 public:
  // ShellCommandBuilder::create()
  //
  // The builder for the shell `shell` ("sh" when absent): "Unsupported shell
  // type: {}" for a name the table does not know (compared exactly).
  [[nodiscard]] static Result<ShellCommandBuilder> create(const std::optional<std::string>& shell);

  // Appends the command text as one argument.
  ShellCommandBuilder command(std::string text) &&;
  // The directory the command runs in.
  ShellCommandBuilder working_dir(std::filesystem::path dir) &&;

  // ShellCommandBuilder::spawn()
  //
  // Starts the command with both output streams piped. The child leads its
  // own process group; dropping the handle kills that group and reaps it.
  [[nodiscard]] Result<process::Child, SpawnError> spawn() &&;

  // The shell's name as the caller gave it ("sh" when none): "powershell"
  // stays "powershell" although the program is "pwsh".
  const std::string& shell() const { return shell_; }
  const process::Command& child_command() const { return command_; }

 private:
  ShellCommandBuilder(process::Command command, std::string shell)
      : command_(std::move(command)), shell_(std::move(shell)) {}

  process::Command command_;
  std::string shell_;
};

}  // namespace zr::execution::runtime::shell
