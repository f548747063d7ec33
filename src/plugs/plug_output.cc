/*
 * Passes each line a plug prints to the log and, if there is an app handle, on to the app as a
 * plug log event. A line that parses as a JSON log entry keeps its own level, timestamp and line
 * number. Any other text becomes a warning stamped with the time it was received.
 */
#include "plugs/plug_output.h"

#include <optional>

#include "contract/contract.h"
#include "core/log.h"
#include "core/time.h"
#include "core/unicode.h"
#include "doc/json.h"
#include "execution/events/plug_log_event.h"
#include "execution/log/log_entry.h"
#include "plugs/log_targets.h"
#include "serde/decode.h"

namespace zr::plugs {
namespace {

using execution::events::PlugLogEvent;
using execution::log::LogEntry;

std::optional<LogEntry> read_record(std::string_view line) {
  Result<doc::Node> node = doc::parse_json(line);
  if (!node) return std::nullopt;
  serde::Ctx c(doc::Format::Json);
  serde::DResult<LogEntry> entry = LogEntry::read(c, *node);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace

void forward_plug_line(const PlugOutputSource& source, std::string_view line) {
  forward_plug_line(source, line, now_utc());
}

void forward_plug_line(const PlugOutputSource& source, std::string_view line, UtcTime received) {
  PlugLogEvent event{source.plug_key, source.display_name, source.slot_id, "", "", std::nullopt, std::nullopt};
  if (std::optional<LogEntry> record = read_record(line)) {
    // Only "error", in any letter case, is logged as Error. An "info" record is logged as Warn,
    // but its event still says "info".
    if (unicode::to_upper(record->level) == "ERROR") {
      ZR_LOG(Error, kPlugServiceTarget, "[{}] {}", source.instance_key, record->message);
    } else {
      ZR_LOG(Warn, kPlugServiceTarget, "[{}] {}", source.instance_key, record->message);
    }
    if (!source.app) return;
    event.level = unicode::to_lower(record->level);
    // Moved only after the log call above has used the message.
    event.message = std::move(record->message);
    event.timestamp = std::move(record->timestamp);
    event.line = record->line;
  } else {
    ZR_LOG(Warn, kPlugServiceTarget, "[{}] {}", source.instance_key, line);
    if (!source.app) return;
    event.level = "warning";
    event.message = std::string(line);
    event.timestamp = to_rfc3339(received);
  }
  (void)contract::emit(*source.app, event);
}

}  // namespace zr::plugs
