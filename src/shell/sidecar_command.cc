/*
 * Builds up one process command through setters that return the object itself, so calls chain, and
 * hands it to the process layer. Running is const, so a prepared command can be run again.
 */
#include "shell/sidecar_command.h"

#include <utility>

#include "process/run.h"

namespace zr::shell {

SidecarCommand& SidecarCommand::args(std::vector<std::string> a) {
  for (std::string& s : a) cmd_.args.push_back(std::move(s));
  return *this;
}

SidecarCommand& SidecarCommand::arg(std::string a) {
  cmd_.args.push_back(std::move(a));
  return *this;
}

SidecarCommand& SidecarCommand::env(std::string name, std::string value) {
  cmd_.set_env(std::move(name), std::move(value));
  return *this;
}

SidecarCommand& SidecarCommand::current_dir(std::filesystem::path dir) {
  cmd_.current_dir(std::move(dir));
  return *this;
}

Result<SidecarOutput> SidecarCommand::output(std::stop_token stop) const {
  // TRY returns the process layer's error early; a non-zero exit code is no error and arrives in
  // `code`.
  process::Output o = TRY(process::run_to_end(cmd_, std::move(stop)));
  return SidecarOutput{std::move(o.stdout_bytes), std::move(o.stderr_bytes), o.status.code()};
}

Result<SidecarChild> SidecarCommand::spawn() const { return process::ChildStream::start(cmd_); }

}  // namespace zr::shell
