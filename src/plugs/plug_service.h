// File: plugs/plug_service.h
//
// PlugServiceManager owns the plug processes of one run: one Python process
// per plug instance, running the plug program python/zr_plug.py with the
// procedure's interpreter, serving the plug service on a Unix socket of its
// own (grpc_process/socket_folder.h; its "port" is the socket's number). It starts
// an instance's process and waits until the plug reports ready (at most
// 30 s), forwards the process's log output (plugs/plug_output.h), stops it
// in order (Cleanup within 5 s, Shutdown within 1 s, 3 s to exit, then a
// kill of its process group) or by force (a kill of the group), and kills
// whatever it still holds when it goes away.
//
// Plug command line: <interpreter> <script> --procedure-dir <dir>
//   --plug-name <plug key> --display-name <name> --plug-config <compact JSON>
// with the fixed Python environment and the run secret (grpc_process), no
// working directory of its own, standard input from /dev/null.
//
// Locks: one mutex over the map of ready processes and the starts and stops
// in progress, one over the set of used ports; never both at once, and
// neither while an interpreter is looked up, a process starts, a call to a
// plug is made or a process is waited for. Starts and stops of different
// instances therefore run side by side, and cancel_in_flight() (a kill of
// the run) never waits behind a plug that hangs.
//
// Ownership: one per run, made and shared by the ResourceManager
// (plugs/manager.h). Thread: every member may be called from any thread at
// once; starts and stops block their caller (never call them on the Pool).
//
// Example:
//   PlugServiceManager psm(procedure_dir, {.run_secret = secret});
//   uint16_t port = TRY(psm.start_plug_service(InstanceKey::each("psu", "a"), "Power Supply", config, app));
//   ...
//   Result<PlugStopReport> r = psm.stop_plug_service(InstanceKey::each("psu", "a"));
//
// Starting ahead: start_ahead() starts an instance's process before the
// set-up that will ask for it (a run starts the plugs its first jobs need
// beside its worker starts), silently and with its output held; the
// set-up's start_plug_service() of that instance takes the process over and
// logs and emits what a start of its own would, in the same order. What no
// start takes over is stopped by discard_held_starts(), cancel_in_flight()
// and the destructor, its output never shown.
//
// Traps: a stop's outcome is success whenever the instance was recorded; a
// Cleanup that failed is in the report (and logged), not an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc/node.h"
#include "grpc_process/grpc_channel.h"
#include "grpc_process/grpc_process.h"
#include "grpc_process/plug_service_client.h"
#include "plugs/instance_key.h"
#include "shell/app_handle.h"

namespace zr::plugs {

// The readiness limit of every start; no caller chooses it.
inline constexpr uint32_t kPlugReadyTimeoutSecs = 30;
// How long a plug may take to exit after its Shutdown call.
inline constexpr uint32_t kPlugExitLimitSecs = 3;
// The plug program, relative to the application's resources.
inline constexpr std::string_view kPlugScriptResource = "python/zr_plug.py";

using PlugProcess = grpc_process::GrpcProcess<grpc_process::PlugServiceClient>;

// PythonResolver: gives the procedure's interpreter for a start, or the
// error text of the preparation. `stop` ends a preparation early.
using PythonResolver =
    std::function<Result<std::string>(const std::filesystem::path& procedure_dir, shell::AppHandle* app,
                                      std::stop_token stop)>;

// PlugServiceOptions: what the run gives its plug processes.
struct PlugServiceOptions {
  // The run's secret (the one its workers got, so phases can call plugs);
  // when empty the manager makes one of its own.
  std::string run_secret;
  // Empty: python::resolve_python_internal, which prepares the environment
  // with uv again on every start.
  PythonResolver python;
};

// PlugStopReport: how an orderly stop went beyond "the process is gone".
struct PlugStopReport {
  // Why the plug's Cleanup did not succeed: its error text, or the failed
  // call ("DeadlineExceeded: ..."); absent when Cleanup answered success.
  std::optional<std::string> cleanup_error;
  bool operator==(const PlugStopReport&) const = default;
};

class PlugServiceManager {
 public:
  // PlugServiceManager::PlugServiceManager()
  //
  // An empty manager with a fresh manager id (logged at debug level
  // "Creating new PlugServiceManager with ID: {}"). Starts nothing.
  explicit PlugServiceManager(std::filesystem::path procedure_dir, PlugServiceOptions options = {});
  // Kills every recorded process's group at once (no gRPC call), then
  // releases the handles. REQUIRES: no member call is still running.
  ~PlugServiceManager();
  PlugServiceManager(const PlugServiceManager&) = delete;
  PlugServiceManager& operator=(const PlugServiceManager&) = delete;

  // PlugServiceManager::start_plug_service()
  //
  // Starts the process of `key`, waits until it is ready and records it;
  // returns its port. `plug_config` is the plug's {"file", "class"} object.
  // `app` (nullptr in the command-line mode) finds the script among the
  // application's resources, prepares Python and receives the plug's log
  // events. Errors, in the order they can arise:
  //   "Plug service {} already running" (recorded, or a start of it is in
  //     progress; nothing is logged or started)
  //   "Failed to resolve zr_plug.py: {}" / find_plug_script_cli()'s texts
  //   "Failed to resolve Python for plug service '{}':\n\n{}"
  //   the process start's texts (grpc_process), unchanged
  //   wait_for_plug_ready()'s texts (the plug's own set-up error, the time
  //     limit, the cancellation); the process group is killed first
  //   "Plug service {} start was cancelled" (cancel_in_flight() came as the
  //     plug became ready)
  [[nodiscard]] Result<uint16_t> start_plug_service(const InstanceKey& key, std::string_view display_name,
                                                    const doc::Node& plug_config, shell::AppHandle* app);

  // PlugServiceManager::start_ahead()
  //
  // Starts the process of `key` now, on a thread of its own, for a
  // start_plug_service() of the same key, display name, configuration and
  // handle to come. Nothing is logged or emitted for it and its output is
  // held (grpc_process::HeldOutput) until that start takes it over; the start then
  // goes through its own steps and texts, with the held output forwarded
  // where the process's output would have come, and waits for readiness as
  // usual. `interpreter` is the one the start will resolve; a start that
  // resolves another, or gives another name, configuration or handle,
  // kills the held process and starts its own. Does nothing for a key that
  // is recorded, starting or held, or when the script cannot be found (the
  // start then reports it). `stop` cuts the start-up short (the child is
  // killed). Returns at once.
  void start_ahead(const InstanceKey& key, std::string display_name, const doc::Node& plug_config,
                   std::string interpreter, shell::AppHandle* app, std::stop_token stop = {});

  // PlugServiceManager::discard_held_starts()
  //
  // Ends every start_ahead() that no start took over. `orderly`: as a stop
  // (its plug may be setting up already), once its start-up has ended (a
  // process still without its start-up line after 5 s is killed), the plug
  // is asked to clean up and to shut down and gets 3 s to exit;
  // cancel_in_flight() cuts this short.
  // Otherwise every group is killed at once. Their output is dropped; log
  // lines at debug level only. Blocks until they are gone.
  void discard_held_starts(bool orderly);

  // The instances started ahead and not taken over, in key order.
  std::vector<InstanceKey> held_keys() const;

  // PlugServiceManager::stop_plug_service()
  //
  // Forgets `key` at once, then asks its plug to clean up and to shut down
  // and waits up to 3 s for it to exit before its group is killed. Error
  // only "Plug service {} not found". A failed Cleanup is logged at warning
  // level ("Cleanup of plug service {} failed: {}") and reported.
  [[nodiscard]] Result<PlugStopReport> stop_plug_service(const InstanceKey& key);

  // PlugServiceManager::stop_all_services()
  //
  // stop_plug_service() for every recorded key, one after another; failures
  // are logged ("Failed to stop plug service {}: {}") and passed over.
  void stop_all_services();

  // PlugServiceManager::force_kill_plug_service()
  //
  // Forgets `key` and kills its process group at once, without a call to
  // the plug. Errors "Plug service {} not found" and the kill's "Failed to
  // kill process: {}".
  [[nodiscard]] Result<void> force_kill_plug_service(const InstanceKey& key);

  // PlugServiceManager::cancel_in_flight()
  //
  // Cuts short every start and stop in progress: a start fails (its child
  // is killed), a stop skips what is left of its calls and kills the
  // group; a start ahead still starting kills its child. Does not wait for
  // them. Starts begun later are not affected.
  void cancel_in_flight();

  const std::string& manager_id() const { return manager_id_; }
  const std::filesystem::path& procedure_dir() const { return procedure_dir_; }

  // The recorded instances, in key order, and the ports in use.
  std::vector<InstanceKey> service_keys() const;
  std::set<uint16_t> used_ports() const;
  // The connection to a recorded plug process (for a PlugCallClient), or
  // nullopt.
  std::optional<grpc_process::Connection> connection(const InstanceKey& key) const;

 private:
  struct InFlight {
    InstanceKey key;
    bool starting = false;
    std::stop_source stop;
  };
  class InFlightScope;
  struct HeldStart;

  // The command line, folder and secret of an instance's process.
  grpc_process::SpawnOptions spawn_options(const InstanceKey& key, std::string_view display_name,
                                           std::string config_json, std::string interpreter,
                                           std::filesystem::path script) const;
  // The held start-up's outcome, its held output released first; `stop`
  // cuts a start-up still waiting short.
  Result<PlugProcess> take_over(HeldStart& held, std::stop_token stop);
  // Ends one held start (see discard_held_starts()).
  void end_held(HeldStart& held, bool orderly);

  Result<std::filesystem::path> plug_script(shell::AppHandle* app) const;
  // "[\"a\", \"b\"]" of the recorded keys. REQUIRES: services_mu_ held.
  std::string recorded_keys_text() const;

  const std::filesystem::path procedure_dir_;
  const std::string manager_id_;
  PythonResolver python_;
  Result<std::string> secret_;

  mutable std::mutex services_mu_;
  std::map<InstanceKey, PlugProcess> services_;
  std::list<std::shared_ptr<InFlight>> in_flight_;
  std::map<InstanceKey, std::shared_ptr<HeldStart>> held_;

  mutable std::mutex ports_mu_;
  std::set<uint16_t> used_ports_;
};

// find_plug_script_cli()
//
// The plug program beside the running executable: <exe dir>/python/zr_plug.py.
// Errors "Failed to get current executable path: {}", "Failed to get
// executable directory" and "zr_plug.py not found at {}. Ensure the Python
// resources are built.".
[[nodiscard]] Result<std::filesystem::path> find_plug_script_cli();

// wait_for_plug_ready()
//
// Asks the plug's GetStatus at once, again after 5 ms, and after waits
// doubling up to 100 ms, then every 100 ms: success is
// ready; success false with no error, or with an error while the state's
// "status" is "initializing" (without that entry: an error containing
// "initializing"), or a failed call (logged at warning level "GetStatus RPC
// failed for {}: {}") keeps waiting; any other error is a failed set-up and
// its text is returned at once, unchanged. Each
// call is bounded by what is left of the wait. Errors: the plug's text,
// "Plug '{}' initialization timed out after {}s", "Plug '{}' initialization
// was cancelled" (`stop` fired).
[[nodiscard]] Result<void> wait_for_plug_ready(const PlugProcess& process, std::string_view instance_key,
                                               uint32_t timeout_secs, std::stop_token stop = {});

}  // namespace zr::plugs
