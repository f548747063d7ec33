// File: lib/app.h
//
// DesktopApp: the running desktop application as the back end and the
// plug-ins see it. It is the application handle (events into the event
// queue, resources and the sidecar beside the executable, the configuration
// folder) and the plug-in host (the resource table, the folders, the
// window's thread, the exit path), and it owns the pieces the start-up
// assembles: the run registry (the one managed state), the YAML watchers,
// the plug-in registry, the event queue, the dispatcher and the invoke path.
//
// The window's thread is reached through `post` (the GTK main context in
// the application, a queue the test drains in tests).
//
// Ownership: one per process; members are destroyed in reverse order (the
// dispatcher and plug-in calls are stopped and joined before the registry).
// Thread: every member may be called from any thread unless said.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "contract/contract.h"
#include "editor/commands/yaml_watch.h"
#include "execution/commands/registry.h"
#include "lib/config.h"
#include "lib/dispatcher.h"
#include "lib/events.h"
#include "lib/invoke.h"
#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace zr::shell::plugins {
class FsPlugin;
}

namespace zr::lib {

struct AppOptions {
  std::filesystem::path exe_dir;  // resources and sidecars live beside it
  AppFolders folders;
  bool bridge_mode = false;
  EventHub::Post post;                           // work onto the window's thread
  EventHub::PostAfter post_after;                // the same, once a delay has passed
  std::thread::id window_thread = std::this_thread::get_id();
  // Called for request_exit(): the application's exit path.
  std::function<void(int, std::optional<std::filesystem::path>)> exit;
};

class DesktopApp;

// The plug-in host of the application (a separate object: the application
// handle and the host both name a config_dir()).
class DesktopHost final : public shell::PluginHost {
 public:
  explicit DesktopHost(DesktopApp& app) : app_(app) {}
  shell::AppHandle& app() override;
  shell::ResourceTable& resources() override;
  std::filesystem::path data_dir() override;
  std::filesystem::path config_dir() override;
  std::filesystem::path cache_dir() override;
  bool bridge_mode() override;
  bool run_on_window_thread(std::function<void()> work) override;
  void* native_window() override;
  void request_exit(int status, std::optional<std::filesystem::path> then_exec) override;
  std::optional<doc::Node> take_scripted_dialog_answer() override;

 private:
  DesktopApp& app_;
};

class DesktopApp final : public shell::AppHandle {
 public:
  // Steps 3 to 7 of the start-up: the plug-ins are added by the caller
  // (plugins()), the registry is made, the dispatcher installed.
  DesktopApp(const contract::Contract& contract, AppOptions options);
  ~DesktopApp() override;

  // AppHandle
  Result<void> emit(std::string_view event_name, doc::Node payload) override;
  Result<std::filesystem::path> resource_path(std::string_view relative) override;
  Result<std::filesystem::path> config_dir() override;
  Result<shell::SidecarCommand> sidecar(std::string_view program) override;

  // What the plug-in host hands on.
  shell::PluginHost& host() { return host_; }
  shell::ResourceTable& resources() { return resources_; }
  const AppFolders& folders() const { return options_.folders; }
  bool bridge_mode() const { return options_.bridge_mode; }
  bool run_on_window_thread(std::function<void()> work);
  void request_exit(int status, std::optional<std::filesystem::path> then_exec);
  std::optional<doc::Node> take_scripted_dialog_answer();

  // Queued by the bridge's tests, taken by the dialog plug-in in order.
  void script_dialog_answers(std::vector<doc::Node> answers);

  execution::OrchestratorState& registry() { return *registry_; }
  shell::PluginRegistry& plugins() { return plugins_; }
  EventHub& events() { return events_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  Invoker& invoker() { return *invoker_; }
  void post(std::function<void()> work) { options_.post(std::move(work)); }

  // The window is going: run_on_window_thread() answers false from now on.
  void window_gone() { window_alive_ = false; }
  // The window's GtkWindow, handed to the plug-ins that must touch it (a
  // chooser's parent, full screen); set on the window's thread once it exists.
  void set_native_window(void* window) { native_window_ = window; }
  void* native_window() const { return window_alive_ ? native_window_.load() : nullptr; }
  // The file-system plug-in, whose scope admits what is dropped onto the window.
  void set_fs_plugin(shell::plugins::FsPlugin* fs) { fs_plugin_ = fs; }
  shell::plugins::FsPlugin* fs_plugin() const { return fs_plugin_; }
  // Stops every command and plug-in call (their stop tokens fire). Does not wait.
  void stop_calls();

 private:
  AppOptions options_;
  DesktopHost host_{*this};
  shell::ResourceTable resources_;
  shell::PluginRegistry plugins_;
  std::unique_ptr<execution::OrchestratorState> registry_;
  editor::commands::WatchedYamlFiles watched_;
  EventHub events_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Invoker> invoker_;
  std::atomic<bool> window_alive_{true};
  std::atomic<void*> native_window_{nullptr};
  shell::plugins::FsPlugin* fs_plugin_ = nullptr;
  std::mutex dialog_mutex_;
  std::deque<doc::Node> dialog_answers_;  // guarded by dialog_mutex_
};

}  // namespace zr::lib
