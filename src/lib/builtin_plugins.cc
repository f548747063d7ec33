/*
 * Answers page commands for events, for closing host resources and for the application version.
 * Each plug-in's invoke chooses by command name and returns nullopt for a name it does not have,
 * which differs from a Result holding an error: that is a known command that failed. Arguments go
 * through ArgReader, so a missing key and a value of the wrong type give the same wording in every
 * plug-in. The plug-ins keep no listeners or resources themselves; they pass the checked values to
 * the event hub or the calling host.
 */
#include "lib/builtin_plugins.h"

#include <fmt/format.h>

#include "doc/json.h"
#include "lib/config.h"
#include "serde/decode.h"

namespace zr::lib {

// For plug-in "event", command "listen" and key "handler" the text begins "invalid args `handler`
// for command `plugin:event|listen`: " and ends with the reason.
std::string plugin_arg_error(std::string_view plugin, std::string_view command, std::string_view key,
                             std::string_view reason) {
  return fmt::format("invalid args `{}` for command `plugin:{}|{}`: {}", key, plugin, command, reason);
}

namespace {

// The first entry wins when a key occurs twice. The pointer leads into `args` and is valid only as
// long as that node. A key that is present with a null value gives a node, not nullptr.
const doc::Node* find(const doc::Node& args, std::string_view key) {
  for (const doc::MapEntry& e : args.entries) {
    if (e.first.text == key) return &e.second;
  }
  return nullptr;
}

// Reads the arguments of one plug-in command with the shared texts.
class ArgReader {
 public:
  // Keeps a view and a reference, no copies, so a reader must not outlive the call it reads; each
  // invoke makes one on its stack.
  ArgReader(std::string_view plugin, const shell::PluginCall& call) : plugin_(plugin), call_(call) {}

  // An absent key and an unreadable value are separate errors: the first says the key is required,
  // the second carries the decoder's reason.
  Result<std::string> text(std::string_view key) {
    const doc::Node* v = find(call_.args, key);
    if (v == nullptr) return missing(key);
    serde::Ctx c(doc::Format::Json);
    auto r = serde::read_string(c, *v);
    if (!r) return std::unexpected(plugin_arg_error(plugin_, call_.command, key, r.error().message));
    return *r;
  }
  Result<uint64_t> number(std::string_view key) {
    const doc::Node* v = find(call_.args, key);
    if (v == nullptr) return missing(key);
    serde::Ctx c(doc::Format::Json);
    auto r = serde::read_u64(c, *v);
    if (!r) return std::unexpected(plugin_arg_error(plugin_, call_.command, key, r.error().message));
    return *r;
  }
  // For arguments that are optional or of free shape: nullptr means absent, and the caller decides
  // whether that is an error.
  const doc::Node* value(std::string_view key) { return find(call_.args, key); }

 private:
  std::unexpected<std::string> missing(std::string_view key) {
    return std::unexpected(fmt::format("command plugin:{}|{} missing required key {}", plugin_, call_.command, key));
  }
  std::string_view plugin_;
  const shell::PluginCall& call_;
};

// Event names: letters, digits, "-", "/", ":" and "_" ("deep-link://new-url").
Result<std::string> event_name(ArgReader& args) {
  std::string name = TRY(args.text("event"));
  // Starts false for an empty name, which the loop would otherwise let through. One bad character
  // is enough: the "." in "app.ready" turns `ok` false and it stays so.
  bool ok = !name.empty();
  // The loop variable is unsigned because std::isalnum is undefined for negative values, which
  // bytes from 0x80 up would be as signed chars.
  for (unsigned char ch : name) ok = ok && (std::isalnum(ch) || ch == '-' || ch == '/' || ch == ':' || ch == '_');
  if (!ok) {
    return std::unexpected(fmt::format(
        "invalid event name {}: only alphanumeric characters, '-', '/', ':' and '_' are allowed",
        serde::debug_quoted(name)));
  }
  return name;
}

// A target is a label text or {"kind": ..., "label": ...}; "Any" reaches
// every page.
std::optional<std::string> target_label(const doc::Node* target) {
  // No label means no restriction to one page.
  if (target == nullptr || target->is_null()) return std::nullopt;
  // A plain text is taken as a label whatever it says, even "Any"; that word is special only under
  // "kind".
  if (target->kind == doc::Kind::String) return target->text;
  std::optional<std::string> label;
  // Noted during the loop and applied after it, since the entries may come in either order.
  // {"label":"main","kind":"Any"} gives no label, while {"kind":"Window","label":"main"} gives
  // "main".
  bool any = false;
  for (const doc::MapEntry& e : target->entries) {
    if (e.first.text == "kind" && e.second.text == "Any") any = true;
    if (e.first.text == "label" && e.second.kind == doc::Kind::String) label = e.second.text;
  }
  return any ? std::nullopt : label;
}

class EventPlugin final : public shell::Plugin {
 public:
  explicit EventPlugin(EventHub& hub) : hub_(hub) {}
  std::string_view name() const override { return "event"; }

  std::optional<Result<doc::Node>> invoke(const shell::PluginCall& call) override {
    ArgReader args("event", call);
    if (call.command == "listen") return listen(args, call);
    if (call.command == "unlisten") return unlisten(args, call);
    if (call.command == "emit" || call.command == "emit_to") return emit(args, call.command == "emit_to");
    return std::nullopt;
  }

 private:
  Result<doc::Node> listen(ArgReader& args, const shell::PluginCall& call) {
    std::string event = TRY(event_name(args));
    uint64_t handler = TRY(args.number("handler"));
    uint64_t id = hub_.listen(call.page, std::move(event), handler);
    // The hub's id 0 stands for failure, so a page never receives 0 as a listener id.
    if (id == 0) return std::unexpected(std::string("the calling page is gone"));
    return doc::Node::u64(id);
  }
  Result<doc::Node> unlisten(ArgReader& args, const shell::PluginCall& call) {
    std::string event = TRY(event_name(args));
    uint64_t id = TRY(args.number("eventId"));
    // The hub is given the calling page along with the event and id. The page gets null whatever
    // the hub finds.
    hub_.unlisten(call.page, event, id);
    return doc::Node::null();
  }
  Result<doc::Node> emit(ArgReader& args, bool to_target) {
    std::string event = TRY(event_name(args));
    std::optional<std::string> target;
    // Plain "emit" does not look at a "target" key even if one is sent. "emit_to" insists on the
    // key, but accepts null as its value, which again addresses every page.
    if (to_target) {
      const doc::Node* t = args.value("target");
      if (t == nullptr) return std::unexpected(std::string("command plugin:event|emit_to missing required key target"));
      target = target_label(t);
    }
    const doc::Node* payload = args.value("payload");
    // The payload goes to the hub as JSON text; a missing one becomes the text "null", the same as
    // an explicit null.
    hub_.emit(event, payload ? doc::write_json(*payload) : std::string("null"), std::move(target));
    return doc::Node::null();
  }

  // Held by reference, so the hub must outlive the plug-in.
  EventHub& hub_;
};

class ResourcesPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  std::optional<Result<doc::Node>> invoke(const shell::PluginCall& call) override {
    if (call.command != "close") return std::nullopt;
    ArgReader args("resources", call);
    Result<uint64_t> rid = args.number("rid");
    if (!rid) return std::unexpected(rid.error());
    // The range is tested before the cast, and || stops there. Otherwise 4294967297 would be cut
    // to 1 and close an unrelated resource. A number out of range and one the host cannot close
    // get the same error.
    if (*rid > UINT32_MAX || !call.host.resources().close(static_cast<uint32_t>(*rid))) {
      return std::unexpected(fmt::format("resource id {} is invalid", *rid));
    }
    return doc::Node::null();
  }
};

class AppPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "app"; }
  std::optional<Result<doc::Node>> invoke(const shell::PluginCall& call) override {
    // Reads no arguments, so whatever a page sends along is ignored.
    if (call.command == "version") return doc::Node::string(std::string(kVersion));
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_event_plugin(EventHub& hub) { return std::make_unique<EventPlugin>(hub); }
std::unique_ptr<shell::Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }
std::unique_ptr<shell::Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace zr::lib
