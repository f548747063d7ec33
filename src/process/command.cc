#include "process/command.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace zr::process {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> child_environment(const std::vector<EnvEdit>& edits) {
  std::vector<std::string> env;
  // Another thread calling setenv() while this copies is a race the C
  // library cannot prevent; the back end never changes its environment
  // after start-up.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const EnvEdit& edit : edits) {
    auto same = [&](const std::string& entry) { return name_of(entry) == edit.name; };
    if (!edit.value) {
      std::erase_if(env, same);
      continue;
    }
    std::string entry = edit.name + "=" + *edit.value;
    auto it = std::find_if(env.begin(), env.end(), same);
    if (it == env.end()) {
      env.push_back(std::move(entry));
    } else {
      *it = std::move(entry);
      // Drop any later duplicates the inherited environment may carry.
      env.erase(std::remove_if(std::next(it), env.end(), same), env.end());
    }
  }
  return env;
}

}  // namespace zr::process
