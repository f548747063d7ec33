// File: shell/plugins/store/store_plugin.h
//
// StorePlugin ("plugin:store|…"), its fourteen commands: `load` and
// `get_store` hand out a resource id for a store file (one open Store per
// file; "plugin:resources|close" drops it), and `set`, `get`, `has`,
// `delete`, `clear`, `reset`, `keys`, `values`, `entries`, `length`,
// `reload`, `save` work on that id. A store's name ("path") must be a plain
// file name; its file is that name in the application's data folder.
// `get` answers [value, found]; `entries` a list of [key, value] pairs.
// Load options: "defaults" (an object), "autoSave" (true unless false).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "shell/plugin.h"

namespace zr::shell::plugins {

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

 private:
  Result<doc::Node> load(const PluginCall& call, bool only_existing);

  std::mutex mu_;
  std::map<std::string, uint32_t, std::less<>> open_;  // file path -> resource id
};

// check_store_name()
//
// The name itself, or "store name must be a plain file name: {}".
Result<std::string> check_store_name(std::string name);

}  // namespace zr::shell::plugins
