// File: core/log.h
//
// The logging facade: every record has a level, a target (the module path of
// the code that logs, e.g. "zintrover_studio_lib::procedure::schema") and a
// message. Records below the active level are never formatted. Sinks are
// installed process-wide; the default sink writes nothing until a mode
// (command line, desktop) installs its own. Thread-safe.
//
// Example:
//   ZR_LOG(Warn, "zintrover_studio_lib::procedure::schema", "Slot '{}' has ...", name, key);
//
// Tests capture records with log::CaptureSink (core/log_capture.h).
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>

namespace zr::log {

enum class Level : uint8_t { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// set_sink()
//
// Replaces the process-wide sink; returns the previous one. An empty sink
// drops every record.
Sink set_sink(Sink sink);

// set_filter()
//
// The active filter: a default level plus per-target levels (the most
// specific target prefix wins). `enabled` answers for one record.
void set_max_level(Level level);
void set_target_level(std::string target_prefix, Level level);
void clear_target_levels();
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

}  // namespace zr::log

#define ZR_LOG(level, target, ...)                                                  \
  do {                                                                              \
    if (::zr::log::enabled(::zr::log::Level::level, (target)))                      \
      ::zr::log::write(::zr::log::Level::level, (target), fmt::format(__VA_ARGS__)); \
  } while (0)
