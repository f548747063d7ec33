#include "editor/commands/yaml_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "contract/contract.h"
#include "contract/describe.h"
#include "core/log.h"
#include "process/fd.h"
#include "runtime/deadline.h"

namespace zr::editor::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zintrover_studio_lib::editor::commands";
constexpr auto kPeriod = 1s;
// How long a missing file gets to come back (an editor that saves by
// deleting and recreating) before it counts as deleted.
constexpr auto kGoneConfirmation = 250ms;

// Look: the file's signature, or why there is none.
struct Missing {
  std::string error;  // the system's text
};
struct NoModificationTime {
  std::string error;
};
using Look = std::variant<FileSignature, Missing, NoModificationTime>;

Look look_at(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &st) != 0)
    return Missing{process::os_error_text(errno)};
  if (!(st.stx_mask & STATX_MTIME)) return NoModificationTime{"the file system gives no modification time"};
  return FileSignature{st.stx_dev_major, st.stx_dev_minor, st.stx_ino, st.stx_size, st.stx_mtime.tv_sec,
                       st.stx_mtime.tv_nsec};
}

template <class Event>
void emit_path(shell::AppHandle* app, const std::string& path) {
  if (!app) return;
  (void)contract::emit(*app, Event{path});  // a failed emission is not the watcher's concern
}

bool contains(const std::vector<uint64_t>& list, uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

WatchedYamlFiles::~WatchedYamlFiles() {
  runtime::Thread poller;
  {
    std::lock_guard lock(mu_);
    entries_.clear();
    poller = std::move(poller_);
    poller.request_stop();
  }
  if (poller.joinable()) poller.join();
}

bool WatchedYamlFiles::is_watched(std::string_view path) const {
  std::lock_guard lock(mu_);
  return entries_.find(path) != entries_.end();
}

WatchedYamlFiles::Entry* WatchedYamlFiles::own_entry(const Pick& pick) {
  auto it = entries_.find(pick.path);
  return it != entries_.end() && it->second.generation == pick.generation ? &it->second : nullptr;
}

runtime::Clock::time_point WatchedYamlFiles::tick_after(runtime::Clock::time_point when) const {
  if (when < ticks_from_) return ticks_from_;
  return ticks_from_ + ((when - ticks_from_) / kPeriod + 1) * kPeriod;
}

runtime::Thread WatchedYamlFiles::retire_poller_if_idle() {
  // A poller that took back the last watch from inside one of its own
  // events stays: it cannot join itself, and idles until the next watch.
  if (!entries_.empty() || !poller_.joinable() || poller_.is_current()) return {};
  poller_.request_stop();
  return std::move(poller_);
}

void WatchedYamlFiles::poll(std::stop_token stop) {
  std::unique_lock lock(mu_);
  std::vector<Pick> picks;
  while (!stop.stop_requested()) {
    // Everything due now, in one round; ticks missed while the system was
    // busy come back to back, one round each.
    const runtime::Clock::time_point now = runtime::Clock::now();
    std::optional<runtime::Clock::time_point> next;
    picks.clear();
    for (auto& [path, entry] : entries_) {
      if (entry.ending) continue;
      const bool confirming = entry.confirm_at.has_value();
      const runtime::Clock::time_point due = confirming ? *entry.confirm_at : entry.next_look;
      if (due <= now) {
        picks.push_back({path, entry.generation, confirming});
        if (!confirming) entry.next_look = tick_after(entry.next_look);
      } else if (!next || due < *next) {
        next = due;
      }
    }
    if (picks.empty()) {
      const uint64_t seen = schedule_version_;
      auto rescheduled = [&] { return schedule_version_ != seen; };
      if (next) {
        changed_.wait_until(lock, stop, *next, rescheduled);
      } else {
        changed_.wait(lock, stop, rescheduled);
      }
      continue;
    }
    for (const Pick& pick : picks) {
      if (stop.stop_requested()) return;
      look(lock, pick);
    }
  }
}

void WatchedYamlFiles::look(std::unique_lock<std::mutex>& lock, const Pick& pick) {
  const Entry* picked = own_entry(pick);
  if (!picked || picked->ending) return;  // taken back or replaced since the pick
  shell::AppHandle* app = picked->app;
  in_flight_.push_back(pick.generation);
  lock.unlock();
  Look found = look_at(pick.path);
  lock.lock();

  bool changed = false;
  std::optional<std::string> gone;  // the system's text
  if (Entry* entry = own_entry(pick)) {
    if (const auto* missing = std::get_if<Missing>(&found)) {
      if (pick.confirming) {
        entry->ending = true;
        gone = missing->error;
      } else {
        entry->confirm_at = runtime::Clock::now() + kGoneConfirmation;
      }
    } else {
      entry->confirm_at.reset();
      const auto* signature = std::get_if<FileSignature>(&found);  // no time this look: skipped
      if (signature && *signature != entry->last) {
        entry->last = *signature;
        changed = true;
      }
    }
  }
  if (changed || gone) {
    lock.unlock();
    if (gone) {
      ZR_LOG(Info, kTarget, "YAML file no longer exists: {} (error: {})", pick.path, *gone);
      emit_path<YamlFileDeletedEvent>(app, pick.path);
    } else {
      ZR_LOG(Trace, kTarget, "YAML file changed: {}", pick.path);
      emit_path<YamlFileChangedEvent>(app, pick.path);
    }
    lock.lock();
    if (gone && own_entry(pick)) entries_.erase(pick.path);
  }
  std::erase(in_flight_, pick.generation);
  changed_.notify_all();
}

Status<> watch_yaml_file(shell::AppHandle* app, WatchedYamlFiles& watched, const std::string& path) {
  std::lock_guard lock(watched.mu_);
  auto it = watched.entries_.find(path);
  if (it != watched.entries_.end() && !it->second.ending) return {};
  ZR_LOG(Debug, kTarget, "Setting up YAML file watcher for: {}", path);
  Look look = look_at(path);
  if (const auto* missing = std::get_if<Missing>(&look))
    return std::unexpected("Failed to get file metadata: " + missing->error);
  if (const auto* no_time = std::get_if<NoModificationTime>(&look))
    return std::unexpected("Failed to get modification time: " + no_time->error);
  // An entry still present is on its way out after reporting the old file
  // gone (maybe still inside that emit): the new watch takes its place.
  if (it != watched.entries_.end()) watched.entries_.erase(it);

  const runtime::Clock::time_point now = runtime::Clock::now();
  if (!watched.poller_.joinable()) {
    watched.ticks_from_ = now;
    watched.poller_ =
        runtime::Thread("yaml-watcher", [&watched](std::stop_token stop) { watched.poll(std::move(stop)); });
  }
  WatchedYamlFiles::Entry& entry = watched.entries_[path];
  entry.generation = watched.next_generation_++;
  entry.app = app;
  entry.last = std::get<FileSignature>(look);
  entry.next_look = now;  // the first look at once
  ++watched.schedule_version_;
  watched.changed_.notify_all();
  return {};
}

void unwatch_yaml_file(WatchedYamlFiles& watched, const std::string& path) {
  ZR_LOG(Debug, kTarget, "Removing YAML file watcher for: {}", path);
  runtime::Thread retired;
  bool removed = false;
  {
    std::unique_lock lock(watched.mu_);
    auto it = watched.entries_.find(path);
    if (it != watched.entries_.end()) {
      const uint64_t generation = it->second.generation;
      watched.entries_.erase(it);
      removed = true;
      // A look at it under way still completes (and may emit); wait for it,
      // unless this is called from inside that very emit.
      if (!watched.poller_.is_current())
        watched.changed_.wait(lock, [&] { return !contains(watched.in_flight_, generation); });
    }
    retired = watched.retire_poller_if_idle();
  }
  if (retired.joinable()) retired.join();
  if (removed) ZR_LOG(Debug, kTarget, "Aborted file watcher for: {}", path);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(YamlFileChangedEvent, "editor::commands", "YamlFileChangedEvent", ZR_NODOC,
            return wrapper(text());)
ZR_DESCRIBE(YamlFileDeletedEvent, "editor::commands", "YamlFileDeletedEvent", ZR_NODOC,
            return wrapper(text());)

}  // namespace zr::editor::commands
