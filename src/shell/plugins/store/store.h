// File: shell/plugins/store/store.h
//
// Store is one key-value store file: a JSON object in the application's
// data folder, held in memory as a map from key to JSON value. `save`
// replaces the file atomically with mode 0600 (the stores hold the
// dashboard credentials); with auto-save on, every change is saved before
// the call that made it returns. Values are never logged.
//
// Owned by the resource table (shared with the plug-in's name index);
// thread-safe: every member takes the store's mutex.
//
// Example:
//   auto s = TRY(Store::open(dir / "studio-settings.json", {}, true));
//   TRY(s->set("language", doc::Node::string("fr")));
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc/node.h"

namespace zr::shell::plugins {

class Store {
 public:
  using Values = std::map<std::string, doc::Node, std::less<>>;

  // Store::open()
  //
  // Reads `file` when it exists (it must hold a JSON object), else starts
  // from `defaults`. The error names the file.
  static Result<std::shared_ptr<Store>> open(std::filesystem::path file, Values defaults, bool auto_save);

  const std::filesystem::path& file() const { return file_; }

  Status<> set(std::string key, doc::Node value);
  std::optional<doc::Node> get(std::string_view key) const;
  bool has(std::string_view key) const;
  Result<bool> remove(std::string_view key);
  Status<> clear();
  // Back to the defaults it was opened with.
  Status<> reset();
  // The file's content again (the defaults when it is gone).
  Status<> reload();
  Status<> save() const;

  std::vector<std::string> keys() const;
  std::vector<doc::Node> values() const;
  Values entries() const;
  size_t length() const;

  // The JSON text save() writes (pretty, keys in byte order).
  static std::string to_text(const Values& values);

 private:
  Store(std::filesystem::path file, Values defaults, bool auto_save)
      : file_(std::move(file)), defaults_(std::move(defaults)), auto_save_(auto_save) {}
  static Result<Values> read(const std::filesystem::path& file, const Values& defaults);
  Status<> save_locked() const;
  Status<> changed();

  const std::filesystem::path file_;
  const Values defaults_;
  const bool auto_save_;
  mutable std::mutex mu_;
  Values values_;
};

}  // namespace zr::shell::plugins
