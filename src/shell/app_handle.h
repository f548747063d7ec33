// File: shell/app_handle.h
//
// AppHandle is the handle of the running desktop application, the one
// interface through which the rest of the back end reaches the shell: it
// emits events to the front end, resolves paths of the resources shipped
// with the application and of its configuration folder, and makes sidecar
// commands (process/… underneath).
//
// Callers receive it as `AppHandle*`, which is nullptr in the command-line
// mode (no window, no shell, no sidecars): code that can run in both modes
// checks for that and uses its command-line path (for example "uv" from the
// search path).
//
// Ownership: the application owns the one handle and outlives every user.
// Thread: every member may be called from any thread at once.
//
// Example:
//   if (app) TRY(contract::emit(*app, PythonInstallOutputEvent{line}));  // contract/contract.h
//   std::filesystem::path script = TRY(app->resource_path("python/zr_worker.py"));
//
// Implementations: RecordingAppHandle (shell/recording_app_handle.h) for
// tests; the desktop shell's own.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "doc/node.h"
#include "shell/sidecar_command.h"

namespace zr::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // AppHandle::emit()
  //
  // Sends `payload` (as JSON, doc::write_json) to the front end under
  // `event_name`. The error is the shell's text; the caller decides what it
  // means.
  [[nodiscard]] virtual Result<void> emit(std::string_view event_name, doc::Node payload) = 0;

  // AppHandle::resource_path()
  //
  // The absolute path of `relative` inside the application's resource
  // folder ("python/zr_worker.py"); not tested for existence. Refuses a path
  // that is absolute or climbs out with "..".
  [[nodiscard]] virtual Result<std::filesystem::path> resource_path(std::string_view relative) = 0;

  // AppHandle::config_dir()
  //
  // The application's configuration folder.
  [[nodiscard]] virtual Result<std::filesystem::path> config_dir() = 0;

  // AppHandle::sidecar()
  //
  // A command for the sidecar program `program` ("uv"), or the shell's error
  // text when it cannot be located.
  [[nodiscard]] virtual Result<SidecarCommand> sidecar(std::string_view program) = 0;
};

// resolve_inside()
//
// `base` / `relative`, for resource lookups: the error
// "Resource path must be relative and stay inside the resource folder: <relative>"
// when `relative` is empty, absolute or has a ".." part.
[[nodiscard]] Result<std::filesystem::path> resolve_inside(const std::filesystem::path& base, std::string_view relative);

}  // namespace zr::shell
