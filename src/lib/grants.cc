/*
 * Holds the fixed list of plug-in commands a page may call and decides whether a given caller may
 * call one. The list is turned once into a table keyed by texts such as "plugin:dialog|open",
 * together with the http and file-system scopes, and grant_table() hands out that one shared
 * table. check_grant() looks a key up, first among the denials and then among the grants, and
 * tests the caller against each grant found, comparing labels as glob patterns. The pointers it
 * returns lead into the table passed in, so that table has to outlive them and stay unchanged.
 */
#include "lib/grants.h"

#include <fmt/format.h>

namespace zr::lib {
namespace {

struct PluginGrants {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The granted commands, by plug-in. Every other command of these plug-ins
// (and every command of "deep-link" and "log") is refused.
const std::vector<PluginGrants>& granted_commands() {
  // Built on the first call and kept for the life of the program. The views point at string
  // literals, so they stay valid without copies.
  static const std::vector<PluginGrants> grants = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
               "shell_version"}},
      {"credentials", {"get_secret"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
              "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
              "seek", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                 "save", "set", "values"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"upload", {"download", "upload"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                  "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                  "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "set_fullscreen", "theme", "title"}},
  };
  return grants;
}

doc::Node entry(std::string_view key, std::string_view value) {
  doc::Node m = doc::Node::map();
  m.add(key, doc::Node::string(std::string(value)));
  return m;
}

GrantTable build_table() {
  GrantTable table;
  for (const PluginGrants& p : granted_commands()) {
    for (std::string_view command : p.commands) {
      CommandGrant grant;
      // The context stays Local and the web view labels stay empty, so for a local page the window
      // label alone decides.
      grant.window_labels = {"main"};
      if (p.plugin == "http" && command == "fetch") grant.scope = 1;
      // "dialog" and "open" give the key "plugin:dialog|open". A command listed twice would end up
      // as two grants under one key.
      table.allowed[fmt::format("plugin:{}|{}", p.plugin, command)].push_back(std::move(grant));
    }
  }
  GrantScope http;
  for (std::string_view url : {"http://**", "https://**"}) http.allow.push_back(entry("url", url));
  // The number has to equal the scope set on the fetch grant above, since it is the link between
  // the two.
  table.command_scopes.emplace(1, std::move(http));
  GrantScope fs;
  for (std::string_view path :
       {"**", "/**", "/Users/**", "$HOME", "$HOME/**", "$DOCUMENT", "$DOCUMENT/**", "$HOME/Documents",
        "$HOME/Documents/**", "$HOME/Documents/ZintRover", "$HOME/Documents/ZintRover/**", "$DESKTOP",
        "$DESKTOP/**", "$HOME/**/.venv", "$HOME/**/.venv/**", "$HOME/**/venv", "$HOME/**/venv/**", ".", "./**",
        "$APPDATA", "$APPDATA/**", "$TEMP", "$TEMP/**"}) {
    // Patterns are stored as written: "$HOME" and the like are not expanded here.
    fs.allow.push_back(entry("path", path));
  }
  table.global_scopes.emplace("fs", std::move(fs));
  return table;
}

// Needs a local grant and a local caller, then one label match in either list. A grant with both
// lists empty matches nobody.
bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context == CommandGrant::Context::Local) {
    if (!caller.local) return false;
  } else {
    // No remote page is ever trusted here: remote grants would need a URL
    // the caller does not carry.
    return false;
  }
  for (const std::string& p : grant.webview_labels) {
    if (glob_match(p, caller.webview_label)) return true;
  }
  for (const std::string& p : grant.window_labels) {
    if (glob_match(p, caller.window_label)) return true;
  }
  return false;
}

}  // namespace

// The first call builds the table; the language makes that run once even when several threads
// arrive together. Later calls return the same object.
const GrantTable& grant_table() {
  static const GrantTable table = build_table();
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Mismatch: let the last star take one more character and try again from behind it. With
      // "*i?" and "main" the star grows over "m" and "a", then "i" matches itself and "?" takes
      // "n".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so whatever is left of the pattern decides: "main" against "mai" still
  // has its "n" and fails here.
  return p == pattern.size();
}

// Denials come first, so a matching denial wins over a grant of the same key. Keys are compared
// exactly, upper and lower case being distinct. On success the list has at least one entry.
Result<std::vector<const CommandGrant*>> check_grant(const GrantTable& table, std::string_view key,
                                                     const Caller& caller) {
  auto refused = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", key)); };
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    for (const CommandGrant& g : denied->second) {
      if (grant_matches(g, caller)) return refused();
    }
  }
  auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return refused();
  std::vector<const CommandGrant*> matching;
  for (const CommandGrant& g : it->second) {
    if (grant_matches(g, caller)) matching.push_back(&g);
  }
  if (matching.empty()) return refused();
  return matching;
}

}  // namespace zr::lib
