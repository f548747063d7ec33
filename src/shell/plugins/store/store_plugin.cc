/*
 * Turns page commands into calls on Store objects kept in the host's resource table under a
 * number. A load checks the name, then looks the file's path up in a map guarded by a mutex, and
 * either answers the id found there or opens the file and records a new id. The commands that work
 * on a store start from that id: they fetch the store, run one operation and turn its result into
 * a document node. A store the page has closed is noticed at the next load or lookup of its file,
 * which drops the stale map entry.
 */
#include "shell/plugins/store/store_plugin.h"

#include <fmt/format.h>

#include "shell/plugins/args.h"
#include "shell/plugins/store/store.h"

namespace zr::shell::plugins {

// Two dots are refused anywhere in the name, so "x..json" fails although it holds no slash. A zero
// byte is refused because a system call would end the path there.
Result<std::string> check_store_name(std::string name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.find("..") != std::string::npos)
    return std::unexpected(fmt::format("store name must be a plain file name: {}", name));
  return name;
}

Result<doc::Node> StorePlugin::load(const PluginCall& call, bool only_existing) {
  Args a(call);
  const std::string name = TRY(check_store_name(TRY(a.string("path"))));
  const std::string file = (call.host.data_dir() / name).string();
  // Held from the lookup to the new map entry, so that two loads of one file at once cannot both
  // miss and open it twice.
  std::lock_guard lock(mu_);
  if (auto it = open_.find(file); it != open_.end()) {
    if (call.host.resources().get<Store>(it->second)) return doc::Node::u64(it->second);
    open_.erase(it);  // closed by the page
  }
  if (only_existing) return doc::Node::null();

  // The options count only when the file is opened here: a load of an open store has already
  // returned, with its "defaults" and "autoSave" unread.
  const doc::Node& options = a.object("options");
  Store::Values defaults;
  if (const doc::Node* d = member(options, "defaults")) {
    if (d->kind != doc::Kind::Map) return std::unexpected(a.invalid("defaults", "expected an object"));
    for (const doc::MapEntry& e : d->entries) defaults.insert_or_assign(e.first.text, e.second);
  }
  // "autoSave": false turns it off; true or a delay (any number) keeps it on.
  bool auto_save = true;
  if (const doc::Node* s = member(options, "autoSave"); s && s->kind == doc::Kind::Bool) auto_save = s->b;
  std::shared_ptr<Store> store = TRY(Store::open(file, std::move(defaults), auto_save));
  uint32_t rid = call.host.resources().add(store);
  open_[file] = rid;
  return doc::Node::u64(rid);
}

namespace {

doc::Node strings(const std::vector<std::string>& items) {
  doc::Node out = doc::Node::seq();
  for (const std::string& s : items) out.push(doc::Node::string(s));
  return out;
}

Result<doc::Node> done(Status<> s) {
  if (!s) return std::unexpected(s.error());
  return doc::Node::null();
}

}  // namespace

std::optional<Result<doc::Node>> StorePlugin::invoke(const PluginCall& call) {
  const std::string_view c = call.command;
  if (c == "load") return load(call, false);
  if (c == "get_store") return load(call, true);
  static constexpr std::string_view kOnStore[] = {"set", "get", "has", "delete", "clear", "reset",
                                                   "keys", "values", "entries", "length", "reload", "save"};
  // Unknown commands leave before the arguments are read, so they answer nothing rather than an
  // error about a missing id.
  if (std::find(std::begin(kOnStore), std::end(kOnStore), c) == std::end(kOnStore)) return std::nullopt;

  return [&]() -> Result<doc::Node> {
    Args a(call);
    const uint32_t rid = TRY(a.rid());
    std::shared_ptr<Store> store = call.host.resources().get<Store>(rid);
    if (!store) return std::unexpected(fmt::format("no store has the resource id {}", rid));
    if (c == "set") {
      std::string key = TRY(a.string("key"));
      const doc::Node* v = member(a.root(), "value");
      return done(store->set(std::move(key), v ? *v : doc::Node::null()));
    }
    if (c == "get") {
      std::string key = TRY(a.string("key"));
      std::optional<doc::Node> v = store->get(key);
      doc::Node out = doc::Node::seq();
      // Moving the value out leaves the optional engaged, so has_value() still tells a stored null
      // ([null,true]) from a missing key ([null,false]).
      out.push(v ? std::move(*v) : doc::Node::null()).push(doc::Node::boolean(v.has_value()));
      return out;
    }
    if (c == "has") return doc::Node::boolean(store->has(TRY(a.string("key"))));
    if (c == "delete") return doc::Node::boolean(TRY(store->remove(TRY(a.string("key")))));
    if (c == "clear") return done(store->clear());
    if (c == "reset") return done(store->reset());
    if (c == "reload") return done(store->reload());
    if (c == "save") return done(store->save());
    if (c == "keys") return strings(store->keys());
    if (c == "length") return doc::Node::u64(store->length());
    if (c == "values") {
      doc::Node out = doc::Node::seq();
      for (doc::Node& v : store->values()) out.push(std::move(v));
      return out;
    }
    doc::Node out = doc::Node::seq();  // entries
    for (auto& [k, v] : store->entries()) {
      doc::Node pair = doc::Node::seq();
      pair.push(doc::Node::string(k)).push(std::move(v));
      out.push(std::move(pair));
    }
    return out;
  }();
}

}  // namespace zr::shell::plugins
