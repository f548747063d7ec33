// File: shell/recording_app_handle.h
//
// RecordingAppHandle is the AppHandle of tests: it records every emitted
// event (name and JSON text) instead of showing it, resolves resources
// inside a folder given at construction, and runs sidecars as real
// programs: a sidecar name maps to a program (by default the program of the
// same name on the search path, so "uv" runs the `uv` found on PATH).
//
// Owned by the test; thread-safe like every AppHandle.
//
// Example:
//   RecordingAppHandle app(resources.path(), config.path());
//   app.map_sidecar("tool", "sh");
//   ... code under test calls app.emit(...) ...
//   EXPECT_EQ(app.events()[0].json, "\"line\"");
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace zr::shell {

class RecordingAppHandle final : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string json;  // doc::write_json of the payload, compact
    bool operator==(const Event&) const = default;
  };

  // Relative folders are taken from the current directory.
  RecordingAppHandle(std::filesystem::path resource_dir, std::filesystem::path config_dir);

  // map_sidecar()
  //
  // Runs `program` (a name looked up on the search path, or a path) for the
  // sidecar `name`.
  void map_sidecar(std::string name, std::string program);
  // fail_emits()
  //
  // From now on emit() fails with `error` and records nothing; nullopt
  // makes it succeed again.
  void fail_emits(std::optional<std::string> error);

  std::vector<Event> events() const;

  Result<void> emit(std::string_view event_name, doc::Node payload) override;
  Result<std::filesystem::path> resource_path(std::string_view relative) override;
  Result<std::filesystem::path> config_dir() override;
  Result<SidecarCommand> sidecar(std::string_view program) override;

 private:
  const std::filesystem::path resource_dir_;
  const std::filesystem::path config_dir_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::map<std::string, std::string, std::less<>> sidecars_;
  std::optional<std::string> emit_error_;
};

}  // namespace zr::shell
