/*
 * Turns the filter text from the environment into per-target levels, and log records into lines on
 * standard error. init_logger parses the text, prints a warning for each problem, then uses the
 * result twice: as coarse levels for the logging facade and as the exact filter kept in the sink.
 * A record that reaches the sink passes allows, is formatted by format_log_line and is written
 * under a lock. The filter and colour are set before the sink is installed and only read
 * afterwards, so the lock guards nothing but the write.
 */
#include "cli/console_logger.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace zr::cli {
namespace {

// The result is a view into the caller's text, so that text must outlive it; parse_log_filter
// copies a target into a string before storing it. The casts are needed because isspace is
// undefined for negative char values.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A level word: true with the level (nullopt for "off"), false when the
// word is not a level.
bool read_level(std::string_view word, std::optional<log::Level>& level) {
  static constexpr std::pair<std::string_view, log::Level> kLevels[] = {
      {"error", log::Level::Error}, {"warn", log::Level::Warn},   {"info", log::Level::Info},
      {"debug", log::Level::Debug}, {"trace", log::Level::Trace},
  };
  for (const auto& [name, value] : kLevels) {
    if (equals_ignoring_case(word, name)) {
      level = value;
      return true;
    }
  }
  if (equals_ignoring_case(word, "off")) {
    level.reset();
    return true;
  }
  return false;
}

// Overwrites an existing entry in place, so each target appears once and the last directive wins:
// "a=debug,a=error" leaves a single entry for a, at Error.
void set_target(LogFilter& f, std::string target, std::optional<log::Level> level) {
  for (auto& entry : f.targets) {
    if (entry.first == target) {
      entry.second = level;
      return;
    }
  }
  f.targets.emplace_back(std::move(target), level);
}

std::string_view level_color(log::Level level) {
  switch (level) {
    case log::Level::Error: return "\x1b[31m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Info: return "\x1b[32m";
    case log::Level::Debug: return "\x1b[34m";
    case log::Level::Trace: return "\x1b[36m";
  }
  return "";
}

std::string utc_millis_text(UtcTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, so ms - secs stays within 0 to 999 even before 1970: -1 ms
  // gives second -1 and remainder 999, where truncation would give a negative remainder.
  const auto ms = floor<milliseconds>(time);
  const auto secs = floor<seconds>(ms);
  const std::time_t t = system_clock::to_time_t(system_clock::time_point(duration_cast<system_clock::duration>(secs.time_since_epoch())));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count());
}

// The sink's own state: the filter (for "off", which the facade's levels
// cannot express) and the colour choice.
struct ConsoleSink {
  LogFilter filter;
  bool color = false;
  std::mutex mutex;  // one line at a time on standard error
};

}  // namespace

bool LogFilter::allows(log::Level level, std::string_view target) const {
  size_t best = 0;
  bool matched = false;
  std::optional<log::Level> limit = default_level;
  for (const auto& [prefix, lvl] : targets) {
    // The prefix must end where the target ends or where "::" follows, so "a" matches "a" and
    // "a::b" but not "ab".
    bool match = target.starts_with(prefix) &&
                 (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
    // Entries may come in any order, so the longest match so far is remembered. For target "a::b",
    // entry "a" sets best to 1 and entry "a::b" then raises it to 4 and replaces the limit.
    if (match && (!matched || prefix.size() >= best)) {
      matched = true;
      best = prefix.size();
      limit = lvl;
    }
  }
  // A limit of nullopt refuses every level. Otherwise the comparison relies on Level being ordered
  // from Error up to Trace.
  return limit && level <= *limit;
}

ParsedLogFilter parse_log_filter(std::string_view text) {
  ParsedLogFilter out;
  if (trim_ascii(text).empty()) return out;
  bool bare_level = false;
  bool any_target = false;
  LogFilter& f = out.filter;
  std::optional<log::Level> default_level = log::Level::Info;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. With "a," start becomes 2, equal
  // to the size, so one more empty piece is read and skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view directive = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried first, so a target named like a level needs the '=' form. Any other lone
      // word becomes a target at Trace and is not reported as a problem.
      if (std::optional<log::Level> level; read_level(directive, level)) {
        default_level = level;
        bare_level = true;
      } else {
        set_target(f, std::string(directive), log::Level::Trace);
        any_target = true;
      }
      continue;
    }
    if (directive.find('=', eq + 1) != std::string_view::npos) {
      out.problems.push_back(fmt::format("invalid filter directive '{}'", directive));
      continue;
    }
    std::string_view target = trim_ascii(directive.substr(0, eq));
    std::string_view level_word = trim_ascii(directive.substr(eq + 1));
    if (target.empty()) {
      out.problems.push_back(fmt::format("empty target in filter directive '{}'", directive));
      continue;
    }
    std::optional<log::Level> level;
    // A rejected directive leaves any_target unset, so "a=loud" on its own still gives the default
    // Info instead of silencing other targets.
    if (!read_level(level_word, level)) {
      out.problems.push_back(fmt::format("invalid level '{}' in filter directive '{}'", level_word, directive));
      continue;
    }
    set_target(f, std::string(target), level);
    any_target = true;
  }
  // A separate flag is needed because a bare "off" also leaves default_level at nullopt. "a=info"
  // gives nullopt, while "warn,a=info" keeps Warn.
  f.default_level = (any_target && !bare_level) ? std::nullopt : default_level;
  return out;
}

ColorStyle parse_color_style(const char* value) {
  if (value == nullptr) return ColorStyle::Auto;
  std::string_view v(value);
  if (v == "always") return ColorStyle::Always;
  if (v == "never") return ColorStyle::Never;
  return ColorStyle::Auto;
}

bool color_enabled(ColorStyle style, bool stderr_is_terminal) {
  switch (style) {
    case ColorStyle::Always: return true;
    case ColorStyle::Never: return false;
    case ColorStyle::Auto: return stderr_is_terminal;
  }
  return false;
}

std::string format_log_line(UtcTime time, log::Level level, std::string_view target, std::string_view message,
                            bool color) {
  std::string_view name = log::level_name(level);
  // The size is tested first because the unsigned subtraction would wrap for a longer name. The
  // padding is kept apart from the name so that the colour codes do not count towards the width.
  std::string padding(name.size() < 5 ? 5 - name.size() : 0, ' ');
  std::string out = fmt::format("[{} ", utc_millis_text(time));
  if (color) {
    out += level_color(level);
    out += name;
    out += "\x1b[0m";
  } else {
    out += name;
  }
  out += padding;
  out += ' ';
  out += target;
  out += "] ";
  size_t start = 0;
  // Each line break in the message becomes a break plus four spaces, and the rest after the last
  // one is added as it is, even when empty.
  for (;;) {
    size_t nl = message.find('\n', start);
    if (nl == std::string_view::npos) {
      out += message.substr(start);
      break;
    }
    out += message.substr(start, nl - start);
    out += "\n    ";
    start = nl + 1;
  }
  out += '\n';
  return out;
}

void init_logger() {
  const char* filter_text = std::getenv(kLogFilterEnv);
  // An unset variable gives a null pointer, which must not be turned into a string_view.
  ParsedLogFilter parsed = parse_log_filter(filter_text ? filter_text : "");
  for (const std::string& problem : parsed.problems) std::fprintf(stderr, "warning: %s, ignoring it\n", problem.c_str());

  // A mutex cannot be copied, so the lambda holds the sink state through a shared pointer, which
  // also keeps it alive after this function returns.
  auto sink = std::make_shared<ConsoleSink>();
  sink->filter = parsed.filter;
  sink->color = color_enabled(parse_color_style(std::getenv(kLogStyleEnv)), ::isatty(STDERR_FILENO) == 1);

  // The facade cannot say "off": such entries get its lowest level and the
  // sink drops what they let through.
  log::set_max_level(parsed.filter.default_level.value_or(log::Level::Error));
  log::clear_target_levels();
  for (const auto& [target, level] : parsed.filter.targets) log::set_target_level(target, level.value_or(log::Level::Error));
  log::set_sink([sink](const log::Record& r) {
    if (!sink->filter.allows(r.level, r.target)) return;
    // Formatting happens before the lock is taken, so threads wait only for the write. Two lines
    // from different threads may therefore appear slightly out of time order.
    std::string line = format_log_line(now_utc(), r.level, r.target, r.message, sink->color);
    std::lock_guard lock(sink->mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
}

}  // namespace zr::cli
