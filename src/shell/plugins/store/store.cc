/*
 * Keeps a map of JSON values in memory and mirrors it to one file. Opening fills the map from the
 * file or the defaults; each change then edits the map under the mutex and passes through
 * changed(), which writes the whole file when auto-save is on. The map is edited before it is
 * written, so a change whose save fails still stands in memory while the caller gets the error.
 */
#include "shell/plugins/store/store.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "doc/json.h"

namespace zr::shell::plugins {

namespace fs = std::filesystem;

Result<Store::Values> Store::read(const fs::path& file, const Values& defaults) {
  std::error_code ec;
  // Only a file that is absent gives the defaults; one that exists but cannot be read or parsed is
  // an error, so its content is not silently replaced by them.
  if (!fs::exists(file, ec)) return defaults;
  Result<std::string> text = read_file_bytes(file);
  if (!text) return std::unexpected(fmt::format("Failed to read store {}: {}", file.string(), text.error()));
  Result<doc::Node> root = doc::parse_json(*text);
  if (!root) return std::unexpected(fmt::format("Failed to read store {}: {}", file.string(), root.error()));
  if (root->kind != doc::Kind::Map)
    return std::unexpected(fmt::format("Failed to read store {}: the file does not hold a JSON object", file.string()));
  Values values;
  for (doc::MapEntry& e : root->entries) values.insert_or_assign(std::move(e.first.text), std::move(e.second));
  return values;
}

Result<std::shared_ptr<Store>> Store::open(fs::path file, Values defaults, bool auto_save) {
  // Has to come before the next line, which moves `file` and `defaults` away. Nothing is written
  // on opening.
  Values values = TRY(read(file, defaults));
  std::shared_ptr<Store> store(new Store(std::move(file), std::move(defaults), auto_save));
  store->values_ = std::move(values);
  return store;
}

std::string Store::to_text(const Values& values) {
  doc::JsonWriter w(/*pretty=*/true);
  w.begin_object();
  for (const auto& [k, v] : values) {
    w.key(k);
    w.node(v);
  }
  w.end_object();
  return std::move(w).take();
}

// The caller must hold mu_. Changing methods reach this one and not save(), which would lock the
// same non-recursive mutex again.
Status<> Store::save_locked() const {
  std::error_code ec;
  const fs::path dir = file_.parent_path();
  // Only a folder created here is made private; an existing one keeps its mode.
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("Failed to save store {}: cannot create {}: {}", file_.string(), dir.string(), ec.message()));
    ::chmod(dir.c_str(), 0700);
  }
  Status<> written = replace_file_atomically(file_, to_text(values_), 0600);
  if (!written) return std::unexpected(fmt::format("Failed to save store {}: {}", file_.string(), written.error()));
  return {};
}

Status<> Store::save() const {
  std::lock_guard lock(mu_);
  return save_locked();
}

Status<> Store::changed() {
  if (auto_save_) return save_locked();
  return {};
}

Status<> Store::set(std::string key, doc::Node value) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(std::move(key), std::move(value));
  return changed();
}

std::optional<doc::Node> Store::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mu_);
  return values_.contains(key);
}

Result<bool> Store::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  // An unknown key gives false and causes no write, even with auto-save on.
  if (it == values_.end()) return false;
  values_.erase(it);
  TRY(changed());
  return true;
}

Status<> Store::clear() {
  std::lock_guard lock(mu_);
  values_.clear();
  return changed();
}

Status<> Store::reset() {
  std::lock_guard lock(mu_);
  values_ = defaults_;
  return changed();
}

Status<> Store::reload() {
  std::lock_guard lock(mu_);
  // A failed read returns before the assignment, so the values in memory stay as they were.
  values_ = TRY(read(file_, defaults_));
  return {};
}

// Keys come in the map's order, as in values(), so the two lists match by position only if nothing
// changes between the calls; entries() takes both under one lock.
std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& kv : values_) out.push_back(kv.first);
  return out;
}

std::vector<doc::Node> Store::values() const {
  std::lock_guard lock(mu_);
  std::vector<doc::Node> out;
  for (const auto& kv : values_) out.push_back(kv.second);
  return out;
}

Store::Values Store::entries() const {
  std::lock_guard lock(mu_);
  return values_;
}

size_t Store::length() const {
  std::lock_guard lock(mu_);
  return values_.size();
}

}  // namespace zr::shell::plugins
