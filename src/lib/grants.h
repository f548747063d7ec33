// File: lib/grants.h
//
// The grant table: which plug-in commands ("plugin:<name>|<command>") the
// page may invoke, fixed when the application is built. Every grant is
// local (a page of the embedded assets) for the window "main"; one carries
// a command scope ("plugin:http|fetch", scope 1), and the file-system
// plug-in has a global scope. The plug-ins read their scopes from here.
//
// The application's own commands (no "plugin:" prefix) are never looked up
// in the table: they go to the command dispatcher.
//
// Example:
//   TRY(check_grant(grant_table(), "plugin:dialog|open", {.local = true, .window_label = "main"}));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc/node.h"

namespace zr::lib {

// A scope entry: a boolean, a text, a list or a map with sorted keys.
using GrantValue = doc::Node;

struct GrantScope {
  std::vector<GrantValue> allow;
  std::vector<GrantValue> deny;  // empty in every scope here
};

struct CommandGrant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::string remote_url_pattern;          // Remote only
  std::vector<std::string> window_labels;  // glob patterns ("main")
  std::vector<std::string> webview_labels;
  std::optional<uint64_t> scope;  // a command scope's number
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;  // 145 keys
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;   // empty
  std::map<uint64_t, GrantScope> command_scopes;                          // 1: http
  std::map<std::string, GrantScope, std::less<>> global_scopes;           // "fs"
  bool app_commands = false;
};

const GrantTable& grant_table();

// Who is calling: a page of the embedded assets or not, and its labels.
struct Caller {
  bool local = false;
  std::string_view window_label;
  std::string_view webview_label;
};

// check_grant()
//
// The grants of `key` that match the caller, or "Command {} not allowed by
// ACL" when the key is denied, absent, or no grant matches.
Result<std::vector<const CommandGrant*>> check_grant(const GrantTable& table, std::string_view key,
                                                     const Caller& caller);

// glob_match()
//
// Label patterns: "*" any run of characters, "?" one character, everything
// else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zr::lib
