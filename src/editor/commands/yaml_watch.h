// File: editor/commands/yaml_watch.h
//
// Watching the open procedure file: watch_yaml_file() starts one watcher
// thread per path text, which looks at the file once a second and emits
// "yaml-file-changed-event" when it changed and "yaml-file-deleted-event"
// when it is gone (payload: the path text exactly as sent, a JSON string).
// unwatch_yaml_file() stops it. No file contents are read and no
// notification service is used.
//
// A change is a different signature: device, inode, size and modification
// time to the nanosecond, so a file renamed over the old one is seen even
// when its time was kept or set back; a change of permissions alone is none.
// One save (a rename over the file, or one write) gives exactly one change
// event. A file found missing is looked at again a quarter of a second later
// and reported deleted only when it is still missing, so an editor that
// saves by deleting and recreating gives a change. After the deleted event
// the watcher removes its entry and ends.
//
// WatchedYamlFiles is the registry: path text -> the watcher of that path.
// The application owns one and hands it to both commands; it owns every
// watcher thread, and destroying it stops and joins them all.
//
// Example:
//   WatchedYamlFiles watched;                      // owned by the application
//   TRY(watch_yaml_file(app, watched, "/p/procedure.yaml"));
//   ...
//   unwatch_yaml_file(watched, "/p/procedure.yaml");  // no event after this returns
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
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

// WatchedYamlFiles
//
// The registry of watchers. At most one watcher runs per path text while
// its entry is present (two texts naming one file are two entries). Each
// watcher carries a generation number; a watcher whose file vanished
// removes the entry only while it is still its own, so an unwatch followed
// by a new watch is never undone by the old watcher's late removal.
//
// Thread-safe. Lock order: the registry's mutex is taken alone; no thread is
// joined and no event emitted while it is held.
class WatchedYamlFiles {
 public:
  WatchedYamlFiles() = default;
  // Stops every watcher and joins it.
  ~WatchedYamlFiles();
  WatchedYamlFiles(const WatchedYamlFiles&) = delete;
  WatchedYamlFiles& operator=(const WatchedYamlFiles&) = delete;

  // Whether `path` has an entry.
  bool is_watched(std::string_view path) const;

 private:
  friend Status<> watch_yaml_file(shell::AppHandle* app, WatchedYamlFiles& watched, const std::string& path);
  friend void unwatch_yaml_file(WatchedYamlFiles& watched, const std::string& path);
  friend class Watcher;

  struct Entry {
    uint64_t generation = 0;
    // The watcher has seen its file gone for good and is about to report
    // it; a new watch of the path replaces it instead of joining it.
    bool ending = false;
    runtime::Thread thread;
  };

  // For the watcher of `generation`: marks its entry as ending, or removes
  // it (its thread kept for joining); nothing when the entry is another's.
  void mark_ending(const std::string& path, uint64_t generation);
  void remove_own(const std::string& path, uint64_t generation);
  // The threads of watchers that ended by themselves, for joining.
  // REQUIRES: mu_ held.
  std::vector<runtime::Thread> take_ended();

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<runtime::Thread> ended_;
  uint64_t next_generation_ = 1;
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
// Takes the path's entry out and stops and joins its watcher (a pending
// look is cut short); no event for it arrives after this returns. Nothing
// happens when the path is not watched.
void unwatch_yaml_file(WatchedYamlFiles& watched, const std::string& path);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const YamlFileChangedEvent*);
const contract::TypeDesc& describe(const YamlFileDeletedEvent*);

}  // namespace zr::editor::commands
