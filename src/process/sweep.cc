#include "process/sweep.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "core/unicode.h"
#include "process/group_registry.h"
#include "process/run.h"

namespace zr::process {
namespace {

// A signed 32-bit decimal: optional sign, then digits only.
bool parse_i32(std::string_view s, int32_t& out) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::vector<pid_t> parse_pid_lines(std::string_view output) {
  std::vector<pid_t> ids;
  if (!unicode::is_valid_utf8(output)) return ids;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode::trim(line);
    int32_t id;
    if (!line.empty() && parse_i32(line, id)) ids.push_back(id);
  }
  return ids;
}

void kill_child_process_groups() {
  Command pgrep("pgrep", {"-P", std::to_string(::getpid())});
  Result<Output> out = run_to_end(std::move(pgrep));
  if (!out) return;
  const pid_t own_group = ::getpgrp();
  for (pid_t id : parse_pid_lines(out->stdout_bytes)) {
    // Never our own group (only what we fork outside spawn() is there:
    // spawn()'s children are in sessions of their own and cannot join it),
    // init's, or "every process" (0 and negatives).
    if (id <= 1 || id == own_group) continue;
    // A program released to the user (one the desktop opened, adopted by
    // us as a subreaper) outlives us.
    if (is_released_group(id)) continue;
    ::killpg(id, SIGKILL);
  }
}

}  // namespace zr::process
