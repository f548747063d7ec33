#include "execution/log/log_entry.h"

#include "contract/describe.h"
#include "measurements/record_readers.h"
#include "procedure/schema/validator.h"

namespace zr::execution::log {
namespace {

template <class W>
void emit(W& w, const LogEntry& e) {
  w.begin_object();
  w.key("timestamp");
  w.string(e.timestamp);
  w.key("level");
  w.string(e.level);
  w.key("message");
  w.string(e.message);
  if (e.file) {
    w.key("file");
    w.string(*e.file);
  }
  if (e.line) {
    w.key("line");
    w.u64(*e.line);
  }
  w.end_object();
}

}  // namespace

serde::DResult<LogEntry> LogEntry::read(serde::Ctx& c, const doc::Node& node) {
  LogEntry e;
  TRY(measurements::read_record_or_array(c, node, "LogEntry", {
    {"timestamp", [&](const doc::Node& v) -> serde::DStatus { e.timestamp = TRY(serde::read_string(c, v)); return {}; }, true},
    {"level", [&](const doc::Node& v) -> serde::DStatus { e.level = TRY(serde::read_string(c, v)); return {}; }, true},
    {"message", [&](const doc::Node& v) -> serde::DStatus { e.message = TRY(serde::read_string(c, v)); return {}; }, true},
    {"file", [&](const doc::Node& v) -> serde::DStatus { e.file = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"line", [&](const doc::Node& v) -> serde::DStatus { e.line = TRY(serde::read_opt_u32(c, v)); return {}; }},
  }, 5));
  return e;
}

doc::Node LogEntry::to_json() const {
  procedure::schema::detail::TreeWriter w(doc::Format::Json);
  emit(w, *this);
  return std::move(w).take();
}

void LogEntry::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(LogEntry, "execution::log", "LogEntry", ZR_NODOC,
            return record({
                req("timestamp", text()),
                req("level", text()),
                req("message", text()),
                nullable("file", text()),
                nullable("line", u32()),
            });)

}  // namespace zr::execution::log
