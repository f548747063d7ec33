/*
 * Runs uv sync for the studio group in a project folder and emits uv's output as events while it
 * runs. sync_python holds the preparation lock throughout, adds the group to the project file,
 * puts the effective Python constraint in place through a guard, and only then spawns uv. The
 * Terminated event ends the reading, and verdict turns it into the result. Locals go in reverse
 * order, so the project file is restored while the lock is still held.
 */
#include <system_error>

#include <fmt/format.h>

#include "contract/contract.h"
#include "core/log.h"
#include "core/unicode.h"
#include "python/requires_python.h"
#include "python/venv.h"

namespace zr::python::venv {

namespace fs = std::filesystem;
using process::ChildEvent;

namespace {

// Kills uv's group and takes its remaining events until the stream ends,
// so that it is reaped before the caller goes on.
void kill_and_reap(shell::SidecarChild& child) {
  (void)child.kill();
  // No stop token is passed, so a stop requested meanwhile does not cut the wait short.
  while (child.next()) {
  }
}

// The signal is looked at before the exit code, and an end with neither counts as success.
Status<> verdict(const ChildEvent& end) {
  if (end.signal) return std::unexpected(fmt::format("uv sync --group studio was ended by signal {}", *end.signal));
  if (end.code && *end.code != 0)
    return std::unexpected(fmt::format("uv sync --group studio failed with exit code {}", *end.code));
  return {};
}

}  // namespace

Status<> sync_python(std::string_view procedure_dir, shell::AppHandle* app, std::stop_token stop) {
  const fs::path dir(procedure_dir);
  std::error_code ec;
  // With the error code overload a path that cannot be examined does not throw; it is reported as
  // missing.
  if (!fs::exists(dir / "pyproject.toml", ec))
    return std::unexpected(std::string("pyproject.toml not found. Please create one first."));
  PreparationLock lock = TRY(PreparationLock::acquire(dir, stop));

  // uv is told the folder of the environment already there, so venv/bin/python gives "venv" and no
  // second environment appears. ".venv" is for a project that has none.
  std::string venv_name = ".venv";
  if (std::optional<fs::path> python = find_python_executable(dir))
    venv_name = unicode::to_lossy_utf8(python->parent_path().parent_path().filename().string());
  ZR_LOG(Info, kVenvLogTarget, "Syncing dependencies for venv: {}", venv_name);

  // Comes before the guard is made, so the added group stays in the file when the guard restores
  // the constraint.
  TRY(ensure_manifest_with_studio_deps(dir));
  // A project's >=3.8 becomes >=3.9, for example, while <3.5 leaves no version and ends the sync
  // here.
  Result<std::string, std::string> effective = compute_effective_constraint(parse_requires_python(dir));
  if (!effective) return std::unexpected(incompatible_python_message(effective.error()));
  ZR_LOG(Info, kVenvLogTarget, "Using effective Python constraint: {}", *effective);

  // Restores the project file on every way out; declared before uv's
  // handle, so uv is gone before the file is put back.
  std::optional<RequiresPythonGuard> guard = TRY(RequiresPythonGuard::create(dir, *effective));

  if (app == nullptr) return std::unexpected(std::string("UV sidecar not found: no application handle"));
  Result<shell::SidecarCommand> uv = app->sidecar("uv");
  if (!uv) return std::unexpected(fmt::format("UV sidecar not found: {}", uv.error()));
  uv->args({"sync", "--group", "studio", "--python", *effective})
      .env("UV_PROJECT_ENVIRONMENT", venv_name)
      .current_dir(dir);
  Result<shell::SidecarChild> child = uv->spawn();
  if (!child) return std::unexpected(fmt::format("Failed to spawn UV sync: {}", child.error()));

  std::optional<ChildEvent> end;
  while (std::optional<ChildEvent> e = child->next(stop)) {
    switch (e->kind) {
      case ChildEvent::Kind::Stdout:
      case ChildEvent::Kind::Stderr: {
        std::string line = unicode::to_lossy_utf8(e->data);
        ZR_LOG(Info, kVenvLogTarget, "UV: {}", line);
        PythonInstallOutputEvent event{std::move(line)};
        // Without this kill uv would go on working with nobody reading its output.
        if (Result<void> sent = contract::emit(*app, event); !sent) {
          kill_and_reap(*child);
          return std::unexpected(fmt::format("Failed to emit progress: {}", sent.error()));
        }
        break;
      }
      case ChildEvent::Kind::Error:
        break;
      case ChildEvent::Kind::Terminated:
        // This break leaves only the switch; the check below it ends the loop.
        end = std::move(e);
        break;
    }
    if (end) break;
  }
  if (!end && stop.stop_requested()) {
    // Stopped: uv goes down with its group; its end is the answer.
    (void)child->kill();
    while (std::optional<ChildEvent> e = child->next())
      if (e->kind == ChildEvent::Kind::Terminated) end = std::move(e);
  }
  if (!end) return {};
  ZR_LOG(Info, kVenvLogTarget, "UV sync completed");
  return verdict(*end);
}

}  // namespace zr::python::venv
