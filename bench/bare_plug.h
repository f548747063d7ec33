// Shared by the benchmarks that start the plug program bare: spawned with
// one plug and its client connected, as the back end spawns it, without
// the back end's readiness wait.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "doc/json.h"
#include "grpc_process/plug_service_client.h"
#include "plugs/plug_service.h"
#include "timer.h"

namespace zr::bench {

inline Result<plugs::PlugProcess> spawn_bare_plug(const std::filesystem::path& python,
                                                  const std::filesystem::path& procedure_dir, const std::string& key,
                                                  const std::string& display_name, const doc::Node& config,
                                                  const std::string& secret) {
  grpc_process::SpawnOptions so;
  so.interpreter = python;
  so.script = build_tree() / "python/zr_plug.py";
  so.args = {"--procedure-dir", procedure_dir.string(), "--plug-name",  key,
             "--display-name",  display_name,           "--plug-config", doc::write_json(config)};
  so.cwd = procedure_dir;
  so.run_secret = secret;
  so.on_output = [](std::string_view) {};
  return plugs::PlugProcess::spawn(
      std::move(so), [secret](uint16_t port) { return grpc_process::PlugServiceClient::connect(port, secret); });
}

}  // namespace zr::bench
