// File: plugs/plug_output.h
//
// forward_plug_line() turns one line of a plug process's log output into a
// log record of ours ("[{instance key}] {message}") and, in the desktop
// application, into a "plug-log-event" for the front end. The plug service
// manager hands it every line the process writes to standard error (and,
// after the start-up line, to standard output), from the moment the process
// is spawned, so a plug that fails during start-up is shown too.
//
// A line is a log record when it reads, whole, as one LogEntry
// (execution/log/log_entry.h: "timestamp", "level", "message", optional
// "file" and "line"); anything else is a plain line. Records log at error
// level when their level upper-cased is "ERROR" and at warning level
// otherwise, plain lines at warning level; the event carries the record's
// level in lower case ("warning" for a plain line), its message (the whole
// line), its timestamp unchanged (the time the line was handled for a
// plain line) and its line number. The record's "file" goes nowhere. The
// log record is written before the event is sent; a failed emit is ignored.
//
// Lines arrive decoded (bytes that are not UTF-8 replaced by U+FFFD) and
// without their line end, so a bad byte never ends the forwarding.
//
// Thread: called on the process's output reader thread, one line at a time
// per process; takes no lock of the manager.
//
// Example:
//   PlugOutputSource src{app, "psu_a", "psu", "Power Supply", "a"};
//   forward_plug_line(src, R"({"timestamp":"...","level":"INFO","message":"ready"})");
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"
#include "shell/app_handle.h"

namespace zr::plugs {

// PlugOutputSource: whose output a line is. `app` is nullptr in the
// command-line mode (no events) and must outlive the plug process.
struct PlugOutputSource {
  shell::AppHandle* app = nullptr;
  std::string instance_key;  // the tag of every log record
  std::string plug_key;
  std::string display_name;
  std::optional<std::string> slot_id;
};

void forward_plug_line(const PlugOutputSource& source, std::string_view line);
// The same for a line that came at `received` (a plain line's event carries
// that time).
void forward_plug_line(const PlugOutputSource& source, std::string_view line, UtcTime received);

}  // namespace zr::plugs
