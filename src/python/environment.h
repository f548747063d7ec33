// File: python/environment.h
//
// A procedure folder as a Python project managed by `uv`: the project file
// (created from a template, always carrying the "studio" dependency group),
// the `uv sync` that makes or updates its `.venv` under the effective Python
// constraint, and lookups of the interpreter and the declared dependencies.
// Nothing is cached: every resolve_python_internal() does the whole job.
//
// Threads: every function blocks the calling thread (file work; uv's run in
// resolve_python_internal); never call them on the Pool. Preparations of one
// folder (resolve_python_internal, or anything holding
// PreparationLock) run one at a time within the process; other folders run
// in parallel.
//
// Example:
//   std::string python = TRY(resolve_python_internal(procedure_dir, app, stop));
//   // app == nullptr in the command-line mode: "uv" from the search path
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/app_handle.h"

namespace zr::python {

inline constexpr std::string_view kVenvLogTarget = "zintrover_studio_lib::python::venv";

// The project file of a folder that has none (91 bytes).
inline constexpr std::string_view kProjectTemplate =
    "[project]\n"
    "name = \"procedure\"\n"
    "version = \"0.1.0\"\n"
    "requires-python = \">=3.9\"\n"
    "dependencies = []\n";

// The packages the system's own Python scripts need, as the "studio" group.
inline constexpr std::array<std::string_view, 3> kStudioDependencies = {"grpcio>=1.76.0", "portpicker", "protobuf"};

// PreparationLock
//
// Holds the process-wide lock of one procedure folder (its canonical path)
// for as long as it lives, so that two preparations never interleave their
// edits of pyproject.toml. Waiting for it ends early when `stop` fires.
// Move-only; taken by resolve_python_internal(); other code that rewrites
// the project file around `uv` takes it too.
class PreparationLock {
 public:
  // PreparationLock::acquire()
  //
  // Error: "Preparation of {} was stopped while waiting for another one" when
  // `stop` fires first.
  static Result<PreparationLock> acquire(const std::filesystem::path& dir, std::stop_token stop = {});

  PreparationLock(PreparationLock&&) noexcept = default;
  PreparationLock& operator=(PreparationLock&&) = delete;
  ~PreparationLock();

  struct Slot;

 private:
  explicit PreparationLock(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

// ensure_manifest_with_studio_deps()
//
// Reads dir/pyproject.toml (the template when there is none), sets
// `[dependency-groups] studio` to the three packages (an existing key keeps
// its place; a missing table is appended as a section), and, only when that
// changes its text (or there was no file), writes the file back atomically
// and logs "Updated [dependency-groups].studio in pyproject.toml"; an
// up-to-date file keeps its bytes and modification time. Errors: "Failed to
// read pyproject.toml: {}", "Failed to
// parse pyproject.toml: {}", "Failed to write pyproject.toml: {}", and
// "Cannot set [dependency-groups].studio in pyproject.toml: {}" when
// `dependency-groups` is not a `[dependency-groups]` table (then nothing is
// written).
Status<> ensure_manifest_with_studio_deps(const std::filesystem::path& dir);

// resolve_python_internal()
//
// Makes `dir` runnable and returns its interpreter's path as text (invalid
// UTF-8 replaced): recovers an interrupted earlier preparation, ensures the
// manifest, computes the effective constraint, rewrites `requires-python`
// for the duration of `uv sync --group studio --python <constraint>`
// (UV_PROJECT_ENVIRONMENT=.venv, working directory `dir`), then looks the
// interpreter up. `app` gives the sidecar "uv"; nullptr runs "uv" from the
// search path. `stop` kills uv (and ends a wait for the folder's lock).
// Errors: PreparationLock's; ensure_manifest_with_studio_deps()'s;
// incompatible_python_message(); RequiresPythonGuard::create()'s;
// "UV binary not found: {}" (no sidecar); "Failed to run uv sync: {}" (not
// started, not waited for, stopped); "uv sync --group studio
// failed:\nStderr: {}\nStdout: {}" (both outputs trimmed); "Python
// executable not found after uv sync". The project file is restored on each.
Result<std::string> resolve_python_internal(const std::filesystem::path& dir, shell::AppHandle* app,
                                            std::stop_token stop = {});

// find_python_executable()
//
// dir/.venv/bin/python, else dir/venv/bin/python (the environment a
// directory, the interpreter existing through symbolic links); none
// otherwise. Logs the outcome at debug level.
std::optional<std::filesystem::path> find_python_executable(const std::filesystem::path& dir);

// EnvironmentStamp
//
// What tells whether a `uv sync` changed an environment: the interpreter
// path as resolve_python_internal() gives it, and the identity (device,
// inode), size and modification time of the environment folder, its
// pyvenv.cfg, bin/python (and the link's target) and every
// lib/*/site-packages folder. Installing, removing or replacing a package
// changes its site-packages folder's entries, so a sync that changed
// anything changes the stamp; one that found everything up to date leaves
// it as it was.
struct EnvironmentStamp {
  std::string python;
  std::vector<std::string> entries;  // one "<path> <dev> <ino> <size> <mtime ns> [-> target]" each
  bool operator==(const EnvironmentStamp&) const = default;
};

// environment_stamp()
//
// The stamp of the environment find_python_executable() finds in `dir`;
// none when there is none. Never logs.
std::optional<EnvironmentStamp> environment_stamp(const std::filesystem::path& dir);

// get_dependencies()
//
// `[project] dependencies` of dir/pyproject.toml in file order; empty when
// anything is missing or of another type. Never logs.
std::vector<std::string> get_dependencies(const std::filesystem::path& dir);

// delete_venv()
//
// Removes dir/.venv, else dir/venv (whatever is at that path; a symbolic
// link itself, never its target); success without a log when neither
// exists. Error: "Failed to delete venv: {}".
Status<> delete_venv(std::string_view dir);

}  // namespace zr::python
