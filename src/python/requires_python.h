// File: python/requires_python.h
//
// The Python versions a procedure's environment may use: the project's own
// `[project] requires-python` merged with the system's minimum (3.9) into
// the effective constraint that `uv` receives, and the guard that writes
// that constraint into pyproject.toml while `uv` runs. No state of its own;
// plain synchronous file work on the calling thread. Callers serialise the
// preparations of one folder (python/environment.h does).
//
// Example:
//   recover_interrupted_guard(dir);
//   auto effective = compute_effective_constraint(parse_requires_python(dir));
//   if (!effective) return std::unexpected(incompatible_python_message(effective.error()));
//   auto guard = TRY(RequiresPythonGuard::create(dir, *effective));
//   ... run uv ...
//   // guard (if any) restores the file when it goes out of scope
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::python {

inline constexpr std::string_view kVersionConstraintLogTarget = "zintrover_studio_lib::python::version_constraint";
inline constexpr int kMinPythonMajor = 3;
inline constexpr int kMinPythonMinor = 9;

// The name of the backup a guard keeps beside pyproject.toml while it has
// the file rewritten.
inline constexpr std::string_view kGuardBackupName = ".pyproject.toml.studio-backup";

// parse_requires_python()
//
// The string `[project] requires-python` (table or inline table) of
// dir/pyproject.toml; none when the file is missing, unreadable, not TOML,
// or the key is missing or not a string. Never logs.
std::optional<std::string> parse_requires_python(const std::filesystem::path& dir);

// compute_effective_constraint()
//
// ">=3.9" without a project constraint or for one that is not a specifier
// list (warning "Failed to parse requires-python '{}', using Studio
// default"). A list that admits none of 3.9.0 ... 3.15.99 fails with a copy
// of `project` as given. Otherwise: "==V" for the first "=="/"===" at or
// above 3.9; the project's list followed by ",>=3.9" when it holds "~=",
// "!=" or a ".*" prefix (a plain bound would widen it); else ">=L" with an
// optional ",<U" / ",<=U" gathered from the bounds (">V" starts at V's next
// minor release).
Result<std::string, std::string> compute_effective_constraint(const std::optional<std::string>& project);

// incompatible_python_message()
//
// The callers' error for a refused constraint, quoting the project's text
// exactly.
std::string incompatible_python_message(std::string_view project_text);

// RequiresPythonGuard
//
// Holds pyproject.toml rewritten with the effective `requires-python` for as
// long as it lives; destroying it puts the earlier text back, but only when
// the file still holds exactly what the guard wrote (a save made meanwhile
// is kept). Owned by the one preparation that made it; move-only.
//
// Crash safety: before rewriting, the guard saves the earlier text, the text
// it writes and its process id in the backup file kGuardBackupName beside
// pyproject.toml (atomically), and removes it once the file is restored. A
// preparation that was killed meanwhile leaves the backup behind; the next
// preparation calls recover_interrupted_guard() first, which restores the
// earlier text under the same rule (only over the guard's own text) and
// removes the backup. create() recovers too, so an old backup is never
// overwritten.
class RequiresPythonGuard {
 public:
  // RequiresPythonGuard::create()
  //
  // No guard when the file already holds `effective` byte for byte (nothing
  // written). When `project` is a `[project]` table, its `requires-python`
  // value is set (a missing key is added at the end of the table); any other
  // form of `project` leaves the text as it is, and a guard still exists.
  // Errors: "Failed to read pyproject.toml: {}", "Failed to parse
  // pyproject.toml: {}", "Failed to write pyproject.toml: {}".
  static Result<std::optional<RequiresPythonGuard>> create(const std::filesystem::path& dir,
                                                           std::string_view effective);

  RequiresPythonGuard(RequiresPythonGuard&& other) noexcept;
  RequiresPythonGuard& operator=(RequiresPythonGuard&&) = delete;
  RequiresPythonGuard(const RequiresPythonGuard&) = delete;
  RequiresPythonGuard& operator=(const RequiresPythonGuard&) = delete;
  ~RequiresPythonGuard();

 private:
  RequiresPythonGuard(std::filesystem::path dir, std::string original, std::string written);

  std::filesystem::path dir_;  // empty once moved from
  std::string original_;
  std::string written_;
};

// recover_interrupted_guard()
//
// Puts back the text that an interrupted preparation's guard saved in
// dir's backup file, when pyproject.toml still holds that guard's text, and
// removes the backup. Nothing happens without a backup, or while the process
// that wrote it is still running. Never fails; logs what it did.
void recover_interrupted_guard(const std::filesystem::path& dir);

}  // namespace zr::python
