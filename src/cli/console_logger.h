// File: cli/console_logger.h
//
// The console logger of the command-line mode: every record that passes
// the filter becomes one line on standard error,
//   [2026-05-01T12:30:05.250Z INFO  zintrover_studio_lib::cli] Workers: 2 | Slots: 1
// (UTC time with milliseconds, the level left-aligned in five columns, the
// target, then the message; the lines after the first of a multi-line
// message are indented by four spaces). The level name is coloured when
// colour is on.
//
// Two environment variables configure it when it is installed:
//   ZINTROVER_LOG        the filter: comma-separated directives, each a
//                        level ("debug"), a target ("zintrover_studio_lib::plugs",
//                        every level) or target=level; levels are error,
//                        warn, info, debug, trace and off, in any case.
//                        Unset or blank: "info". With target directives
//                        but no bare level, other targets log nothing.
//                        The most specific target wins.
//   ZINTROVER_LOG_STYLE  "always", "never", anything else or unset: colour
//                        only when standard error is a terminal.
// A directive that cannot be read is reported on standard error as
// "warning: {}, ignoring it" and left out.
//
// Owner: the command-line mode installs it once (init_logger) and it stays
// for the life of the process; the desktop mode never installs it.
// Thread-safe: lines are written whole, one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/time.h"

namespace zr::cli {

inline constexpr std::string_view kLogTarget = "zintrover_studio_lib::cli";
inline constexpr const char* kLogFilterEnv = "ZINTROVER_LOG";
inline constexpr const char* kLogStyleEnv = "ZINTROVER_LOG_STYLE";

// LogFilter
//
// A default level and per-target levels; nullopt means "off". A target
// entry matches a record target equal to it or starting with it and "::";
// the longest matching entry wins, as in the logging facade.
struct LogFilter {
  std::optional<log::Level> default_level = log::Level::Info;
  std::vector<std::pair<std::string, std::optional<log::Level>>> targets;

  bool allows(log::Level level, std::string_view target) const;
  bool operator==(const LogFilter&) const = default;
};

// ParsedLogFilter
//
// The filter made of the readable directives and one description per
// directive that could not be read, in text order.
struct ParsedLogFilter {
  LogFilter filter;
  std::vector<std::string> problems;
};

// parse_log_filter()
//
// Reads the filter text (see the file comment). Empty directives are
// skipped; a blank text is "info". Problems: "invalid level '{}' in filter
// directive '{}'", "empty target in filter directive '{}'", "invalid filter
// directive '{}'" (more than one '=').
ParsedLogFilter parse_log_filter(std::string_view text);

// ColorStyle / parse_color_style() / color_enabled()
//
// The colour style from its variable's value (null: unset).
enum class ColorStyle : uint8_t { Auto, Always, Never };
ColorStyle parse_color_style(const char* value);
bool color_enabled(ColorStyle style, bool stderr_is_terminal);

// format_log_line()
//
// One record as written, ending in a line break.
std::string format_log_line(UtcTime time, log::Level level, std::string_view target, std::string_view message,
                            bool color);

// init_logger()
//
// Reads both variables, reports unreadable filter directives, sets the
// facade's levels from the filter (records below it are never formatted)
// and installs the console sink. Call once, before anything logs.
void init_logger();

}  // namespace zr::cli
