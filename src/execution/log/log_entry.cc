#include "execution/log/log_entry.h"

#include <tuple>

#include "contract/describe.h"
#include "serde/fields.h"

namespace zr::execution::log {
namespace {

// Read in object or array form (the array holds all five); `file` and
// `line` are written only when present, and exported as always present.
constexpr auto kLogEntryFields = std::tuple{
    serde::field("timestamp", &LogEntry::timestamp, serde::text).required(),
    serde::field("level", &LogEntry::level, serde::text).required(),
    serde::field("message", &LogEntry::message, serde::text).required(),
    serde::field("file", &LogEntry::file, serde::text).exported_required(),
    serde::field("line", &LogEntry::line, serde::u32).exported_required(),
};

}  // namespace

serde::DResult<LogEntry> LogEntry::read(serde::Ctx& c, const doc::Node& node) {
  LogEntry e;
  TRY(serde::read_fields_or_array(c, node, "LogEntry", e, kLogEntryFields, 5));
  return e;
}

doc::Node LogEntry::to_json() const { return serde::to_tree(*this, kLogEntryFields, doc::Format::Json); }

void LogEntry::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kLogEntryFields); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(LogEntry, "execution::log", "LogEntry", ZR_NODOC, return record(serde::describe_fields(c, kLogEntryFields));)

}  // namespace zr::execution::log
