// File: shell/plugins/args.h
//
// Reading a plug-in call's arguments (one JSON object) with the shell's own
// texts: a missing key is "command {} missing required key {}", a value of
// the wrong kind "invalid args `{}` for command `{}`: {}". A null counts as
// absent for the optional readers.
//
// Example:
//   Args a(call);
//   std::string path = TRY(a.string("path"));
//   bool recursive = TRY(a.opt_bool(a.object("options"), "recursive")).value_or(false);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc/node.h"
#include "shell/plugin.h"

namespace zr::shell::plugins {

// The entry `key` of the map `node`, or nullptr (also when `node` is not a
// map or the entry is null).
const doc::Node* member(const doc::Node& node, std::string_view key);

class Args {
 public:
  explicit Args(const PluginCall& call) : args_(call.args), command_(call.command) {}
  Args(const doc::Node& args, std::string_view command) : args_(args), command_(command) {}

  const doc::Node& root() const { return args_; }

  // A nested object of the arguments ("options"); an empty map when absent.
  // `from` defaults to the arguments themselves.
  const doc::Node& object(std::string_view key, const doc::Node* from = nullptr) const;

  Result<std::string> string(std::string_view key, const doc::Node* from = nullptr) const;
  Result<std::optional<std::string>> opt_string(std::string_view key, const doc::Node* from = nullptr) const;
  Result<std::optional<bool>> opt_bool(std::string_view key, const doc::Node* from = nullptr) const;
  Result<uint64_t> u64(std::string_view key, const doc::Node* from = nullptr) const;
  Result<std::optional<uint64_t>> opt_u64(std::string_view key, const doc::Node* from = nullptr) const;
  Result<int64_t> i64(std::string_view key, const doc::Node* from = nullptr) const;
  // A resource id: a whole number from 1 to 2^32 - 1.
  Result<uint32_t> rid(std::string_view key = "rid") const;
  // Bytes sent as a list of numbers 0..255 or as a text (its UTF-8 bytes).
  Result<std::string> bytes(std::string_view key, const doc::Node* from = nullptr) const;
  // A value that must be present (any kind but null).
  Result<const doc::Node*> value(std::string_view key, const doc::Node* from = nullptr) const;

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view why) const;

 private:
  const doc::Node& args_;
  std::string_view command_;
};

// What a JSON value is, for "invalid type: {}, expected {}" texts.
std::string describe(const doc::Node& value);

// bytes_node()
//
// `data` as a list of byte numbers (how binary data goes back to the page).
doc::Node bytes_node(std::string_view data);

}  // namespace zr::shell::plugins
