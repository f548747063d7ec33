// File: execution/log/log_entry.h
//
// LogEntry is one log record of a phase or of a plug process: time and
// level as the producer wrote them (RFC 3339 and "ERROR", "INFO", ... where
// this program makes the record), the message, and the source file and
// line when known. Reports keep a phase's records in their `logs`, plug
// output lines become records, events carry them to the front end.
//
// JSON: "timestamp", "level", "message", then "file" and "line" only when
// present (never as null). Plain value; safe on any thread.
//
// Trap: inside namespace zr::execution, `log::` names this namespace, not
// the logging facade; write ::zr::log there (ZR_LOG already does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "contract/described.h"
#include "doc/json.h"
#include "doc/node.h"
#include "serde/decode.h"

namespace zr::execution::log {

// LogEntry
//
// One log record; see the file comment.
struct LogEntry {
  std::string timestamp;
  std::string level;
  std::string message;
  std::optional<std::string> file;
  std::optional<uint32_t> line;

  // LogEntry::read()
  //
  // An object: "timestamp", "level" and "message" required ("missing field
  // `{}`"), "file" and "line" optional (null is absent), other keys
  // skipped, a key given twice refused. Or an array of exactly the five
  // values in field order.
  static serde::DResult<LogEntry> read(serde::Ctx& c, const doc::Node& node);

  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;

  bool operator==(const LogEntry&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const LogEntry*);

}  // namespace zr::execution::log
