#include "editor/commands/yaml_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <stop_token>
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

// FileSignature: what tells one state of a file from another.
struct FileSignature {
  uint32_t dev_major = 0;
  uint32_t dev_minor = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  uint32_t mtime_nsec = 0;
  bool operator==(const FileSignature&) const = default;
};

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

// Sleeper: the timed waits of one thread, cut short by its stop token. The
// wake-up on a stop is installed once for the thread's life rather than
// once per wait: a watcher waits once a second for as long as it runs.
class Sleeper {
 public:
  explicit Sleeper(std::stop_token stop) : stop_(std::move(stop)), wake_(stop_, Wake{this}) {}

  // False when the stop came first.
  bool sleep_until(runtime::Clock::time_point when) {
    std::unique_lock lock(mu_);
    return !cv_.wait_until(lock, when, [&] { return stop_.stop_requested(); });
  }

 private:
  struct Wake {
    Sleeper* sleeper;
    void operator()() const {
      std::lock_guard lock(sleeper->mu_);
      sleeper->cv_.notify_all();
    }
  };
  std::stop_token stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::stop_callback<Wake> wake_;  // last: it may run at once and needs the others
};

}  // namespace

// Watcher: the body of one watcher thread.
class Watcher {
 public:
  Watcher(WatchedYamlFiles& registry, shell::AppHandle* app, std::string path, uint64_t generation,
          FileSignature last)
      : registry_(registry), app_(app), path_(std::move(path)), generation_(generation), last_(last) {}

  void run(std::stop_token stop) {
    Sleeper sleeper(std::move(stop));
    runtime::Clock::time_point next = runtime::Clock::now();  // the first look at once
    for (;;) {
      if (!sleeper.sleep_until(next)) return;
      next += kPeriod;
      Look look = look_at(path_);
      if (std::holds_alternative<Missing>(look)) {
        if (!sleeper.sleep_until(runtime::Clock::now() + kGoneConfirmation)) return;
        look = look_at(path_);
        if (const auto* missing = std::get_if<Missing>(&look)) {
          gone(missing->error);
          return;
        }
      }
      const auto* signature = std::get_if<FileSignature>(&look);
      if (!signature || *signature == last_) continue;  // no time this look: skipped
      ZR_LOG(Trace, kTarget, "YAML file changed: {}", path_);
      last_ = *signature;
      emit_path<YamlFileChangedEvent>(app_, path_);
    }
  }

 private:
  void gone(const std::string& error) {
    ZR_LOG(Info, kTarget, "YAML file no longer exists: {} (error: {})", path_, error);
    registry_.mark_ending(path_, generation_);
    emit_path<YamlFileDeletedEvent>(app_, path_);
    registry_.remove_own(path_, generation_);
  }

  WatchedYamlFiles& registry_;
  shell::AppHandle* app_;
  const std::string path_;
  const uint64_t generation_;
  FileSignature last_;
};

namespace {

void join_all(std::vector<runtime::Thread>& threads) {
  for (auto& t : threads) t.request_stop();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace

WatchedYamlFiles::~WatchedYamlFiles() {
  std::vector<runtime::Thread> threads;
  {
    std::lock_guard lock(mu_);
    threads = take_ended();
    for (auto& [path, entry] : entries_) threads.push_back(std::move(entry.thread));
    entries_.clear();
  }
  join_all(threads);
}

bool WatchedYamlFiles::is_watched(std::string_view path) const {
  std::lock_guard lock(mu_);
  return entries_.find(path) != entries_.end();
}

void WatchedYamlFiles::mark_ending(const std::string& path, uint64_t generation) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.generation == generation) it->second.ending = true;
}

void WatchedYamlFiles::remove_own(const std::string& path, uint64_t generation) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.generation != generation) return;
  // The thread is the caller's own: kept for a later join, never joined here.
  ended_.push_back(std::move(it->second.thread));
  entries_.erase(it);
}

std::vector<runtime::Thread> WatchedYamlFiles::take_ended() { return std::exchange(ended_, {}); }

Status<> watch_yaml_file(shell::AppHandle* app, WatchedYamlFiles& watched, const std::string& path) {
  std::vector<runtime::Thread> ended;
  Status<> result;
  {
    std::lock_guard lock(watched.mu_);
    ended = watched.take_ended();
    auto it = watched.entries_.find(path);
    if (it == watched.entries_.end() || it->second.ending) {
      ZR_LOG(Debug, kTarget, "Setting up YAML file watcher for: {}", path);
      Look look = look_at(path);
      if (const auto* missing = std::get_if<Missing>(&look)) {
        result = std::unexpected("Failed to get file metadata: " + missing->error);
      } else if (const auto* no_time = std::get_if<NoModificationTime>(&look)) {
        result = std::unexpected("Failed to get modification time: " + no_time->error);
      } else {
        if (it != watched.entries_.end()) {
          // Its watcher is on its way out after reporting the old file
          // gone (maybe still inside that emit): joined later, not here.
          watched.ended_.push_back(std::move(it->second.thread));
          watched.entries_.erase(it);
        }
        const uint64_t generation = watched.next_generation_++;
        Watcher watcher(watched, app, path, generation, std::get<FileSignature>(look));
        WatchedYamlFiles::Entry& entry = watched.entries_[path];
        entry.generation = generation;
        entry.thread = runtime::Thread("yaml-watcher", [watcher = std::move(watcher)](std::stop_token stop) mutable {
          watcher.run(std::move(stop));
        });
      }
    }
  }
  join_all(ended);
  return result;
}

void unwatch_yaml_file(WatchedYamlFiles& watched, const std::string& path) {
  ZR_LOG(Debug, kTarget, "Removing YAML file watcher for: {}", path);
  std::optional<runtime::Thread> thread;
  std::vector<runtime::Thread> ended;
  {
    std::lock_guard lock(watched.mu_);
    ended = watched.take_ended();
    auto it = watched.entries_.find(path);
    if (it != watched.entries_.end()) {
      thread = std::move(it->second.thread);
      watched.entries_.erase(it);
    }
  }
  if (thread) {
    thread->request_stop();
    thread->join();
    ZR_LOG(Debug, kTarget, "Aborted file watcher for: {}", path);
  }
  join_all(ended);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(YamlFileChangedEvent, "editor::commands", "YamlFileChangedEvent", ZR_NODOC,
            return wrapper(text());)
ZR_DESCRIBE(YamlFileDeletedEvent, "editor::commands", "YamlFileDeletedEvent", ZR_NODOC,
            return wrapper(text());)

}  // namespace zr::editor::commands
