// File: shell/plugins/fake_host.h
//
// FakeHost is the PluginHost of the plug-ins' tests: folders under a test's
// own folder, a RecordingAppHandle for events, the window's thread played
// by the caller's thread, and exit requests recorded instead of carried
// out. `call` invokes a plug-in command the way the window's invoke path
// does.
//
// Example:
//   test::TempDir dir;
//   FakeHost host(dir.path());
//   auto r = host.call(plugin, "join", args);
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/plugin.h"
#include "shell/recording_app_handle.h"

namespace zr::shell::plugins {

class FakeHost final : public PluginHost {
 public:
  explicit FakeHost(const std::filesystem::path& root)
      : root_(root), app_(root / "resources", root / "config") {}

  AppHandle& app() override { return app_; }
  RecordingAppHandle& recording() { return app_; }
  ResourceTable& resources() override { return resources_; }
  std::filesystem::path data_dir() override { return root_ / "data"; }
  std::filesystem::path config_dir() override { return root_ / "config"; }
  std::filesystem::path cache_dir() override { return root_ / "cache"; }
  bool bridge_mode() override { return bridge_; }
  bool run_on_window_thread(std::function<void()> work) override {
    if (!window_) return false;
    work();
    return true;
  }
  void request_exit(int status, std::optional<std::filesystem::path> then_exec) override {
    std::lock_guard lock(mu_);
    exits_.push_back({status, std::move(then_exec)});
  }

  std::optional<doc::Node> take_scripted_dialog_answer() override {
    std::lock_guard lock(mu_);
    if (!bridge_ || answers_.empty()) return std::nullopt;
    doc::Node n = std::move(answers_.front());
    answers_.erase(answers_.begin());
    return n;
  }
  void script_dialog_answer(doc::Node answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }

  struct Exit {
    int status;
    std::optional<std::filesystem::path> then_exec;
  };
  std::vector<Exit> exits() {
    std::lock_guard lock(mu_);
    return exits_;
  }
  void set_bridge_mode(bool on) { bridge_ = on; }
  void set_window(bool present) { window_ = present; }

  std::optional<Result<doc::Node>> call(Plugin& plugin, std::string_view command,
                                        const doc::Node& args = doc::Node::map(), std::stop_token stop = {}) {
    return plugin.invoke(PluginCall{command, args, *this, stop});
  }

 private:
  std::filesystem::path root_;
  RecordingAppHandle app_;
  ResourceTable resources_;
  bool bridge_ = false;
  bool window_ = true;
  std::mutex mu_;
  std::vector<Exit> exits_;
  std::vector<doc::Node> answers_;
};

}  // namespace zr::shell::plugins
