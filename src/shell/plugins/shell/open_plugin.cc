/*
 * Checks a target against the open pattern, runs the opener on it and waits briefly so that an
 * early failure can be reported. An opener that ends in time decides the answer by its exit
 * status; one still running counts as success and passes to a reaper thread.
 */
#include "shell/plugins/shell/open_plugin.h"

#include <re2/re2.h>

#include <chrono>

#include <fmt/format.h>

#include "process/group_registry.h"
#include "process/spawn.h"
#include "shell/plugins/args.h"

namespace zr::shell::plugins {

bool matches_open_pattern(std::string_view target) {
  // Built on the first call and kept for the life of the process. The final .+ needs one more
  // character after the \w+, so "tel:5" is refused and "tel:55" passes.
  static const RE2* pattern = new RE2(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return RE2::PartialMatch(target, *pattern);
}

Result<doc::Node> OpenPlugin::open(const PluginCall& call) {
  Args a(call);
  const std::string target = TRY(a.string("path"));
  if (member(a.root(), "with")) return std::unexpected(std::string("opening with a chosen program is not allowed"));
  if (!matches_open_pattern(target))
    return std::unexpected(fmt::format("the target does not match the open pattern: {}", target));

  process::Command cmd(opener_, {target});
  cmd.stdout_mode = process::Stdio::Null;
  cmd.stderr_mode = process::Stdio::Null;
  process::Child child = TRY(process::spawn(cmd));
  // What the opener starts and leaves (a browser) is the user's, not ours.
  process::release_group(child.pid());
  std::optional<process::ExitStatus> status = TRY(child.wait_for(std::chrono::seconds(2), call.stop));
  if (status) {
    if (!status->success()) return std::unexpected(fmt::format("{} failed to open the target: {}", opener_, status->to_string()));
    return doc::Node::null();
  }
  // Taken only after the wait, so a slow opener does not hold up another call's access to
  // reapers_.
  std::lock_guard lock(mu_);
  reapers_.emplace_back("open-reaper", [c = std::move(child)](std::stop_token stop) mutable {
    (void)c.wait_until(runtime::Deadline::never(), stop);
    // A stop leaves it running: the Child's destructor kills its group.
  });
  return doc::Node::null();
}

std::optional<Result<doc::Node>> OpenPlugin::invoke(const PluginCall& call) {
  if (call.command == "open") return open(call);
  return std::nullopt;
}

}  // namespace zr::shell::plugins
