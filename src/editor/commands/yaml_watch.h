// File: editor/commands/yaml_watch.h
//
// Watching the open procedure file: watch_yaml_file() registers a path
// text, and one polling thread, shared by every watched path, looks at each
// file once a second and emits "yaml-file-changed-event" when it changed
// and "yaml-file-deleted-event" when it is gone (payload: the path text
// exactly as sent, a JSON string). unwatch_yaml_file() stops watching it.
// No file contents are read and no notification service is used.
//
// A path's first look comes at once; its later looks fall on the poller's
// one-second ticks, so all watched files are looked at together, one wake-up
// a second for all of them. A look may come early (the second look of a new
// watch, less than a second after the first), never late.
//
// A change is a different signature: device, inode, size and modification
// time to the nanosecond, so a file renamed over the old one is seen even
// when its time was kept or set back; a change of permissions alone is none.
// One save (a rename over the file, or one write) gives exactly one change
// event. A file found missing is looked at again a quarter of a second later
// and reported deleted only when it is still missing, so an editor that
// saves by deleting and recreating gives a change. After the deleted event
// the path's entry is removed.
//
// WatchedYamlFiles is the registry: path text -> the state of its watch.
// The application owns one and hands it to both commands; it owns the
// polling thread (started by the first watch, stopped and joined when the
// last watch is taken back; left empty by deleted files, it waits idle with
// no timer), and destroying it stops and joins the thread.
//
// Example:
//   WatchedYamlFiles watched;                      // owned by the application
//   TRY(watch_yaml_file(app, watched, "/p/procedure.yaml"));
//   ...
//   unwatch_yaml_file(watched, "/p/procedure.yaml");  // no event after this returns
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "runtime/deadline.h"
#include "runtime/thread.h"
#include "doc/node.h"
#include "shell/app_handle.h"

namespace zr::editor::commands {

inline constexpr std::string_view kYamlFileChangedEvent = "yaml-file-changed-event";
inline constexpr std::string_view kYamlFileDeletedEvent = "yaml-file-deleted-event";

// YamlFileChangedEvent, YamlFileDeletedEvent
//
// The watcher's two event payloads: the watched path text exactly as sent;
// the JSON form is that text alone, a JSON string.
struct YamlFileChangedEvent {
  std::string path;

  doc::Node to_json() const { return doc::Node::string(path); }
};
struct YamlFileDeletedEvent {
  std::string path;

  doc::Node to_json() const { return doc::Node::string(path); }
};

// FileSignature
//
// What tells one state of a watched file from another.
struct FileSignature {
  uint32_t dev_major = 0;
  uint32_t dev_minor = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  uint32_t mtime_nsec = 0;
  bool operator==(const FileSignature&) const = default;
};

// WatchedYamlFiles
//
// The registry of watched paths. At most one watch is live per path text
// while its entry is present (two texts naming one file are two entries).
// Each entry carries a generation number; the poller's removal of an entry
// whose file vanished, like every result of a look, applies only while the
// entry is still the one it looked for, so an unwatch followed by a new
// watch is never undone by a late result of the old one.
//
// Thread-safe. Lock order: the registry's mutex is taken alone; no thread is
// joined, no file looked at by the poller and no event emitted while it is
// held.
class WatchedYamlFiles {
 public:
  WatchedYamlFiles() = default;
  // Stops the polling thread and joins it.
  ~WatchedYamlFiles();
  WatchedYamlFiles(const WatchedYamlFiles&) = delete;
  WatchedYamlFiles& operator=(const WatchedYamlFiles&) = delete;

  // Whether `path` has an entry.
  bool is_watched(std::string_view path) const;

 private:
  friend Status<> watch_yaml_file(shell::AppHandle* app, WatchedYamlFiles& watched, const std::string& path);
  friend void unwatch_yaml_file(WatchedYamlFiles& watched, const std::string& path);

  struct Entry {
    uint64_t generation = 0;
    shell::AppHandle* app = nullptr;
    FileSignature last;
    // The next regular look; the first one is due at once.
    runtime::Clock::time_point next_look;
    // Set while a file found missing waits for its second look.
    std::optional<runtime::Clock::time_point> confirm_at;
    // The file is gone for good and its deleted event is on its way; a new
    // watch of the path replaces the entry instead of joining it.
    bool ending = false;
  };

  // One look the poller has picked.
  struct Pick {
    std::string path;
    uint64_t generation = 0;
    bool confirming = false;
  };

  // The body of the polling thread.
  void poll(std::stop_token stop);
  // Looks at one picked path (lock released meanwhile) and acts on what it
  // finds. REQUIRES: lock holds mu_.
  void look(std::unique_lock<std::mutex>& lock, const Pick& pick);
  // The entry of `pick` while it is still that one, else nullptr.
  // REQUIRES: mu_ held.
  Entry* own_entry(const Pick& pick);
  // The first tick after `when`. REQUIRES: mu_ held.
  runtime::Clock::time_point tick_after(runtime::Clock::time_point when) const;
  // Stops the poller and hands it over for joining when no entry is left.
  // REQUIRES: mu_ held.
  runtime::Thread retire_poller_if_idle();

  mutable std::mutex mu_;
  // Wakes the poller (a new entry) and unwatch calls waiting for a look in
  // progress to finish.
  std::condition_variable_any changed_;
  std::map<std::string, Entry, std::less<>> entries_;
  // Generations whose look (and event) the poller has in progress.
  std::vector<uint64_t> in_flight_;
  uint64_t next_generation_ = 1;
  uint64_t schedule_version_ = 0;
  runtime::Clock::time_point ticks_from_;
  runtime::Thread poller_;
};

// watch_yaml_file()
//
// Starts watching `path` (links followed) unless a watcher for this exact
// text is running already (then nothing changes). The file must be there:
// "Failed to get file metadata: {}" or "Failed to get modification time: {}"
// with the system's text, and nothing is registered.
Status<> watch_yaml_file(shell::AppHandle* app, WatchedYamlFiles& watched, const std::string& path);

// unwatch_yaml_file()
//
// Takes the path's entry out and waits for a look at it that is in
// progress (a pending second look is dropped); no event for it arrives after
// this returns. The last unwatch stops and joins the polling thread. Nothing
// happens when the path is not watched.
void unwatch_yaml_file(WatchedYamlFiles& watched, const std::string& path);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const YamlFileChangedEvent*);
const contract::TypeDesc& describe(const YamlFileDeletedEvent*);

}  // namespace zr::editor::commands
