// File: shell/plugins/fs/scope.h
//
// FsScope bounds every command of the file-system plug-in: a path is
// admitted when it matches an allowed pattern and no denied one, both as
// written (after "." and ".." are dropped) and as the file system resolves
// it (the links of its existing part followed, a dangling link's target
// included), or when it lies in a file or folder dropped onto the window.
// A relative path is never admitted, nor one whose resolved form is longer
// than the system's path limit.
//
// Pattern rules: letters A to Z match either case; "*", "?" and "[…]" stay
// inside one component; "**" as a whole component matches any number of
// components; a component that begins with "." is matched only by a
// pattern component that begins with "." too. Patterns may start with
// $HOME, $DOCUMENT, $DESKTOP, $APPDATA or $TEMP (a variable whose folder is
// unknown drops its pattern; a folder reached through a link counts in both
// forms); a relative pattern is taken from the current folder.
//
// Thread-safe: matching reads constant data; the dropped list has a mutex.
//
// Example:
//   FsScope scope = FsScope::granted(host);
//   TRY(scope.check("/home/u/project/.git/config"));  // "forbidden path: …"
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zr::shell {
class PluginHost;
}

namespace zr::shell::plugins {

class FsScope {
 public:
  using Variables = std::map<std::string, std::filesystem::path, std::less<>>;

  FsScope(const std::vector<std::string>& allowed, const std::vector<std::string>& denied, const Variables& vars);
  FsScope(FsScope&& other) noexcept;

  // The application's scope: the granted "path" patterns with this
  // machine's folders.
  static FsScope granted(PluginHost& host);
  static const std::vector<std::string>& granted_patterns();

  // check()
  //
  // Nothing when `path` is admitted, else "forbidden path: {path}".
  Status<> check(const std::filesystem::path& path) const;
  bool admits(const std::filesystem::path& path) const { return check(path).has_value(); }

  // admit_dropped()
  //
  // A file or folder dropped onto the window: it and everything below it
  // are admitted from now on.
  void admit_dropped(const std::filesystem::path& path);

 private:
  struct Pattern {
    std::vector<std::string> parts;  // lower-cased; absolute patterns only
  };
  static void add(std::vector<Pattern>& to, std::string_view text, const Variables& vars);
  bool matches_patterns(std::string_view path) const;
  bool in_dropped(std::string_view path) const;

  std::vector<Pattern> allowed_;
  std::vector<Pattern> denied_;
  mutable std::mutex mu_;
  std::vector<std::string> dropped_;  // lexical and resolved forms
  std::atomic<bool> any_dropped_{false};
};

// resolve_physically()
//
// `path` (absolute) as the file system resolves it: its existing part with
// every link followed (realpath), a dangling link replaced by its target,
// the rest taken lexically. Walks the path without recursion, so its length
// costs no stack; nothing when the resolved form would be longer than the
// system's path limit (PATH_MAX).
std::optional<std::filesystem::path> resolve_physically(const std::filesystem::path& path);

// glob_component_matches()
//
// One component against one pattern component (lower-cased); the
// component's letters A to Z match either case.
bool glob_component_matches(std::string_view pattern, std::string_view text);

}  // namespace zr::shell::plugins
