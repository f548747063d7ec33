/*
 * Keeps one process-wide sink and level filter behind a shared mutex. Setters lock it exclusively
 * and, when they change a level, refresh an atomic ceiling that lets enabled() turn away most
 * verbose records without locking. write() does not check the level, so callers ask enabled()
 * first, as ZR_LOG does.
 */
#include "core/log.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace zr::log {
namespace {

struct State {
  std::shared_mutex mu;
  Sink sink;
  Level max_level = Level::Info;
  std::vector<std::pair<std::string, Level>> targets;  // longest prefix wins
  // Fast path: the most verbose level any filter entry allows.
  std::atomic<uint8_t> ceiling{static_cast<uint8_t>(Level::Info)};
};

State& state() {
  static State s;
  return s;
}

// The caller holds `mu` exclusively. With a default of Info (3) and one target at Debug (4) the
// ceiling is 4: Trace is refused at once, Debug goes on to the full check.
void recompute_ceiling(State& s) {
  uint8_t c = static_cast<uint8_t>(s.max_level);
  for (auto& [_, lvl] : s.targets) c = std::max(c, static_cast<uint8_t>(lvl));
  s.ceiling.store(c, std::memory_order_relaxed);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

Sink set_sink(Sink sink) {
  auto& s = state();
  // Waits for running write() calls, so the old sink is no longer in use by them once it is
  // returned.
  std::unique_lock lock(s.mu);
  return std::exchange(s.sink, std::move(sink));
}

void set_max_level(Level level) {
  auto& s = state();
  std::unique_lock lock(s.mu);
  s.max_level = level;
  recompute_ceiling(s);
}

void set_target_level(std::string target_prefix, Level level) {
  auto& s = state();
  std::unique_lock lock(s.mu);
  for (auto& entry : s.targets) {
    if (entry.first == target_prefix) {
      entry.second = level;
      recompute_ceiling(s);
      return;
    }
  }
  s.targets.emplace_back(std::move(target_prefix), level);
  recompute_ceiling(s);
}

void clear_target_levels() {
  auto& s = state();
  std::unique_lock lock(s.mu);
  s.targets.clear();
  recompute_ceiling(s);
}

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  if (static_cast<uint8_t>(level) > s.ceiling.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(s.mu);
  if (!s.sink) return false;
  size_t best = 0;
  Level limit = s.max_level;
  for (auto& [prefix, lvl] : s.targets) {
    // A prefix ends at a "::" boundary: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
    bool match = target.starts_with(prefix) &&
                 (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
    if (match && prefix.size() >= best) {
      best = prefix.size();
      limit = lvl;
    }
  }
  return level <= limit;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::shared_lock lock(s.mu);
  // The sink runs under the shared lock, so it must not call the setters, and several threads may
  // be in it at once.
  if (s.sink) s.sink(Record{level, target, message});
}

}  // namespace zr::log
