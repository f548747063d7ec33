// File: shell/plugin.h
//
// A plug-in of the desktop shell: a named group of commands the page calls
// as "plugin:<name>|<command>" (for example "plugin:store|get"). The window's
// invoke path checks the grant table first, then hands a granted call to the
// plug-in registered under <name>; a plug-in that lacks the command answers
// nothing and the caller replies "Command {} not found".
//
// Calls arrive on a thread of their own (never the window's thread), one
// thread per call; a plug-in that must touch the window (a file chooser,
// full screen) goes through `PluginHost::run_on_window_thread`. The stop
// token fires when the application exits.
//
// A resource id handed out by one plug-in is only ever read back by the
// same plug-in, which knows its type (get<T>() does not check it).
//
// Ownership: the application owns the registry, the registry owns the
// plug-ins, and every plug-in outlives the calls into it. `PluginHost` is
// the application's and outlives every plug-in.
//
// Example:
//   class PathPlugin final : public Plugin {
//     std::string_view name() const override { return "path"; }
//     std::optional<Result<doc::Node>> invoke(const PluginCall& call) override {
//       if (call.command == "join") return join(call.args);
//       return std::nullopt;
//     }
//   };
//   registry.add(std::make_unique<PathPlugin>());
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc/node.h"
#include "shell/app_handle.h"

namespace zr::shell {

// Resources a plug-in hands the page by id (an open store, an open file);
// "plugin:resources|close" drops one. Ids start at 1 and are never reused
// while the application runs. Thread-safe.
class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<void> resource) {
    std::lock_guard lock(mutex_);
    uint32_t id = next_++;
    resources_.emplace(id, std::move(resource));
    return id;
  }

  // The resource under `id` when it is a T, else nullptr.
  template <class T>
  std::shared_ptr<T> get(uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    if (it == resources_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // False when no resource has that id.
  bool close(uint32_t id) {
    std::lock_guard lock(mutex_);
    return resources_.erase(id) > 0;
  }

 private:
  mutable std::mutex mutex_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::shared_ptr<void>> resources_;
};

// What a plug-in may ask of the running application.
class PluginHost {
 public:
  virtual ~PluginHost() = default;

  // Emits an event to the page (the same queue as every other event).
  virtual AppHandle& app() = 0;

  // The one resource table of the application.
  virtual ResourceTable& resources() = 0;

  // The application's own folders (each ends in "zintrover-studio").
  virtual std::filesystem::path data_dir() = 0;
  virtual std::filesystem::path config_dir() = 0;
  virtual std::filesystem::path cache_dir() = 0;

  // True when the loopback test bridge is on (dialogs answer from scripted
  // replies, the updater may use a loopback endpoint).
  virtual bool bridge_mode() = 0;

  // Runs `work` on the window's thread and waits for it. Returns false when
  // the window is gone (the work did not run).
  virtual bool run_on_window_thread(std::function<void()> work) = 0;

  // The window's GtkWindow (for a dialog's parent, full screen), or nullptr
  // when there is none. Use it only on the window's thread.
  virtual void* native_window() { return nullptr; }

  // Starts the application's exit path (runs' work killed, child groups
  // swept); `then_exec` is run as the last step, for a restart.
  virtual void request_exit(int status, std::optional<std::filesystem::path> then_exec) = 0;

  // The next dialog answer a bridge test scripted (in order), or nothing:
  // always nothing without the bridge.
  virtual std::optional<doc::Node> take_scripted_dialog_answer() { return std::nullopt; }
};

// AnswerBytes
//
// A file's bytes in an answer: they reach the page as binary (not as a list
// of numbers) in place of the answer's value at `at`, a path of list
// indices from the answer's root (empty: the bytes are the whole answer).
// The value holds null there.
struct AnswerBytes {
  std::string data;
  std::vector<size_t> at;
};

struct PluginCall {
  std::string_view command;  // the part after "|"
  const doc::Node& args;     // always a map (empty when none were sent)
  PluginHost& host;
  std::stop_token stop;
  uint64_t page = 0;  // the calling page (the window's, or a bridge connection)
  // Where a command that answers file contents may put them (AnswerBytes),
  // or nullptr: the command then answers them as a list of byte numbers.
  std::optional<AnswerBytes>* bytes = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The part between "plugin:" and "|".
  virtual std::string_view name() const = 0;

  // The command's answer (a value or the plug-in's error text), or nothing
  // when this plug-in has no such command.
  virtual std::optional<Result<doc::Node>> invoke(const PluginCall& call) = 0;
};

// The plug-ins of one application, by name.
class PluginRegistry {
 public:
  void add(std::unique_ptr<Plugin> plugin) {
    std::string key(plugin->name());
    plugins_[std::move(key)] = std::move(plugin);
  }

  Plugin* find(std::string_view name) const {
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
};

}  // namespace zr::shell
