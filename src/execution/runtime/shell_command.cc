/*
 * Works out the directory of a shell phase and starts its command through the chosen shell. The
 * builder is made by create(), given the command text and the directory, and used up by spawn();
 * these steps take it as an rvalue and pass it on by move, so it is meant for one chained call.
 */
#include "execution/runtime/shell_command.h"

#include <system_error>

#include <fmt/format.h>

#include "procedure/schema/phase_actions.h"
#include "process/program_path.h"
#include "process/spawn.h"

namespace zr::execution::runtime::shell {

// With base "/p", "logs" gives "/p/logs" and "/logs" stays as it is. Nothing here checks that the
// directory exists.
std::filesystem::path resolve_working_directory(const std::optional<std::string>& working_directory,
                                                const std::optional<std::string>& base_directory) {
  if (working_directory) {
    std::filesystem::path dir(*working_directory);
    if (dir.is_absolute() || !base_directory) return dir;
    return std::filesystem::path(*base_directory) / dir;
  }
  if (base_directory) return std::filesystem::path(*base_directory);
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return std::filesystem::path(".");
  return here;
}

Result<ShellCommandBuilder> ShellCommandBuilder::create(const std::optional<std::string>& shell) {
  procedure::schema::ShellInvocation how = TRY(procedure::schema::shell_invocation(shell));
  process::Command command(std::move(how.program), {std::move(how.option)});
  // Both streams must be pipes, because the caller takes them from the child to read the output.
  command.stdout_mode = process::Stdio::Pipe;
  command.stderr_mode = process::Stdio::Pipe;
  return ShellCommandBuilder(std::move(command), shell ? *shell : std::string("sh"));
}

ShellCommandBuilder ShellCommandBuilder::command(std::string text) && {
  // The whole text is one argument after the shell's option, so the shell does the splitting and
  // quoting. A second call would add another argument, not replace the first.
  command_.arg(std::move(text));
  return std::move(*this);
}

ShellCommandBuilder ShellCommandBuilder::working_dir(std::filesystem::path dir) && {
  command_.current_dir(std::move(dir));
  return std::move(*this);
}

Result<process::Child, SpawnError> ShellCommandBuilder::spawn() && {
  // The process layer explains a missing program in its own words; look it
  // up first so that case can be told apart from every other failure.
  Result<std::filesystem::path> found = process::find_on_search_path(command_.program);
  if (!found) {
    // The kind rests on the wording of the lookup's error. If that text stops beginning with "not
    // found", a missing shell is reported as a general failure.
    const bool missing = found.error().starts_with("not found");
    return std::unexpected(SpawnError{missing ? SpawnError::Kind::NotFound : SpawnError::Kind::Other, found.error()});
  }
  Result<process::Child> child = process::spawn(command_);
  if (!child) {
    // "cannot run sh: working directory /x: Not a directory (os error 20)":
    // the caller names the shell itself.
    std::string text = std::move(child).error();
    const std::string prefix = fmt::format("cannot run {}: ", command_.program);
    // A message that begins differently is passed on whole.
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return std::unexpected(SpawnError{SpawnError::Kind::Other, std::move(text)});
  }
  return std::move(*child);
}

}  // namespace zr::execution::runtime::shell
