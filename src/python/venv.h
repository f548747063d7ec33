// File: python/venv.h
//
// The commands of the Python environment panel: get_python_state() (the
// interpreter, its version, the environment folder, the declared and the
// installed packages, the project file's text), sync_python() (`uv sync`
// of the folder's existing environment, each line of uv's output sent to
// the front end as a "python-install-output-event") and delete_venv().
//
// Threads: every function blocks the calling thread on files and child
// processes; never call them on the Pool. sync_python() holds the folder's
// PreparationLock (python/environment.h), so its pyproject.toml edits never
// interleave with a run's preparation or the editor's analysis. Nothing
// waits for ever: the children run under the limits of StateLimits.
//
// Example:
//   PythonState s = *get_python_state(dir, app);
//   TRY(sync_python(dir, app, stop));   // events go out through `app`
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "python/environment.h"
#include "shell/app_handle.h"

namespace zr::python::venv {

using namespace std::chrono_literals;

// VenvPackage
//
// One installed package: {"name": ..., "version": ...}.
struct VenvPackage {
  std::string name;
  std::string version;

  doc::Node to_json() const;
  bool operator==(const VenvPackage&) const = default;
};

// PythonState
//
// The panel's view of a procedure folder. JSON: the keys in declaration
// order; an absent optional is left out (never null).
struct PythonState {
  std::optional<std::string> python_path;
  std::optional<std::string> python_version;
  std::optional<std::string> venv_path;
  std::vector<std::string> declared_dependencies;
  std::vector<VenvPackage> installed_packages;
  std::optional<std::string> pyproject_content;

  doc::Node to_json() const;
  bool operator==(const PythonState&) const = default;
};

// PythonInstallOutputEvent
//
// One line of uv's output; its JSON form is the line alone, a JSON string.
struct PythonInstallOutputEvent {
  static constexpr std::string_view kName = "python-install-output-event";
  std::string line;

  doc::Node to_json() const { return doc::Node::string(line); }
};

// VenvInfo
//
// The interpreter found for a folder and its environment folder (the
// interpreter's grandparent).
struct VenvInfo {
  std::filesystem::path python;
  std::filesystem::path venv_dir;
};

// StateLimits
//
// How long get_python_state() lets each child run before it kills it.
struct StateLimits {
  std::chrono::steady_clock::duration version = 30s;
  std::chrono::steady_clock::duration pip_list = 30s;
};

// InspectedVenv: what inspect_venv() finds.
struct InspectedVenv {
  std::optional<std::string> version;
  std::vector<VenvPackage> packages;
};

// version_from_output()
//
// The version in an interpreter's --version output: the trimmed text after
// "Python " ("Python 3.11.4\n" -> "3.11.4"), else the empty text.
std::string version_from_output(std::string_view stdout_bytes);

// packages_from_listing()
//
// The objects with string "name" and "version" of uv's JSON listing, in
// order; none when the text is not a JSON array.
std::vector<VenvPackage> packages_from_listing(std::string_view json_text);

// inspect_venv()
//
// The interpreter's version ("--version" without PYTHONHOME and
// PYTHONPATH; absent when it cannot run or outlives its limit) and the
// packages "uv pip list --format=json" gives with VIRTUAL_ENV set to the
// environment, in `procedure_dir` (empty without a sidecar, when uv cannot
// run, fails or prints no JSON; warns "UV pip list failed: {}" with uv's
// standard error when it fails, or with the limit when it outlives it).
InspectedVenv inspect_venv(const VenvInfo& info, const std::filesystem::path& procedure_dir, shell::AppHandle* app,
                           std::stop_token stop = {}, StateLimits limits = {});

// get_python_state()
//
// Never fails. Logs "Getting Python state for: {}" at debug level.
Result<PythonState> get_python_state(std::string_view procedure_dir, shell::AppHandle* app, std::stop_token stop = {},
                                     StateLimits limits = {});

// sync_python()
//
// Synchronises the folder's environment (".venv", or an existing "venv")
// with `uv sync --group studio --python <effective constraint>` through the
// sidecar "uv", emitting each output line and logging it ("UV: {}"). The
// project file gets the "studio" group and, while uv runs, the effective
// requires-python (restored afterwards). Errors: "pyproject.toml not found.
// Please create one first."; PreparationLock's; the manifest's, the
// constraint's and the guard's texts; "UV sidecar not found: {}"; "Failed
// to spawn UV sync: {}"; "Failed to emit progress: {}" (uv's group killed
// and reaped first); "uv sync --group studio failed with exit code {}";
// "uv sync --group studio was ended by signal {}" (also when `stop` ended
// it).
Status<> sync_python(std::string_view procedure_dir, shell::AppHandle* app, std::stop_token stop = {});

// delete_venv()
//
// The environment's removal under its command name (python/environment.h).
using ::zr::python::delete_venv;

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PythonState*);
const contract::TypeDesc& describe(const VenvPackage*);
const contract::TypeDesc& describe(const PythonInstallOutputEvent*);

}  // namespace zr::python::venv
