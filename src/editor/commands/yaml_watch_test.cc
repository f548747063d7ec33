/*
 * Changes real files in a temporary folder and checks which events the watcher sends for them. A
 * test usually watches a path, makes one outside change, waits on a recording app handle for the
 * expected event, then sleeps through a quiet period to show that nothing more comes. Events
 * arrive on the polling thread and are read on the test's thread, so the handle keeps them under
 * its own mutex. The thread count before and after a test shows that one poller serves all paths
 * and is joined at the end.
 */
#include "editor/commands/yaml_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "editor/commands/save_yaml_config.h"
#include "eventually.h"
#include "procedure/commands/file_commands.h"
#include "test_dir.h"

namespace zr::editor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Covers two one-second ticks and the quarter-second second look (2000 + 250 ms), so a repeated or
// late event would be recorded before a test compares.
constexpr auto kQuietPeriod = 2500ms;

// One emit as recorded. The payload is kept as written JSON, so a comparison covers quoting and
// escaping too; equality on whole vectors checks the order of events as well.
struct Event {
  std::string name;
  std::string json;
  bool operator==(const Event&) const = default;
};

// An AppHandle that records events, lets a test wait for them, and can hold
// a watcher inside its emit of the deleted event until the test opens the
// gate (the moment between the deleted event and the entry's removal).
class WatchApp final : public shell::AppHandle {
 public:
  // Runs on the polling thread. The event is recorded before the gate is looked at, so a test can
  // already see a deleted event whose emit is still held. Changed events pass even while the gate
  // is closed.
  Result<void> emit(std::string_view name, doc::Node payload) override {
    std::unique_lock lock(mu_);
    events_.push_back({std::string(name), doc::write_json(payload)});
    changed_.notify_all();
    if (name == kYamlFileDeletedEvent && gate_closed_) {
      held_ = true;
      changed_.notify_all();
      // The wait gives up mu_, so the test can read events and open the gate meanwhile. It has no
      // time limit.
      changed_.wait(lock, [&] { return !gate_closed_; });
      held_ = false;
    }
    return {};
  }
  Result<fs::path> resource_path(std::string_view) override { return fs::path("/"); }
  Result<fs::path> config_dir() override { return fs::path("/"); }
  Result<shell::SidecarCommand> sidecar(std::string_view) override { return std::unexpected(std::string("none")); }

  // Returns a copy, so a test compares a fixed snapshot while the poller may go on appending.
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  size_t count(std::string_view name) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const Event& e : events_) n += e.name == name;
    return n;
  }
  // Waits until `n` events named `name` have come; false at the deadline.
  bool wait_for(std::string_view name, size_t n) const {
    std::unique_lock lock(mu_);
    // `n` counts from the creation of the handle, not from this call: events already recorded
    // count, and a call that comes late returns at once. A test waiting for a second event must
    // therefore pass 2, not 1.
    return changed_.wait_for(lock, ::zr::test::wait_limit(), [&] {
      size_t seen = 0;
      for (const Event& e : events_) seen += e.name == name;
      return seen >= n;
    });
  }
  // Call it before the file is deleted; otherwise the deleted event may pass before the gate
  // closes.
  void close_gate() {
    std::lock_guard lock(mu_);
    gate_closed_ = true;
  }
  // True means the emit has recorded the deleted event and is parked in its wait, since held_ is
  // set and the lock given up only there. False means the time limit passed.
  bool wait_until_held() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, ::zr::test::wait_limit(), [&] { return held_; });
  }
  // Must come before anything on the test's thread that waits for the poller, such as an unwatch
  // of the held path or the registry's destructor: the held emit returns only after this.
  void open_gate() {
    std::lock_guard lock(mu_);
    gate_closed_ = false;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  // Shared by waiters with different conditions (enough events, emit held, gate open), so each
  // signal goes to all of them; waking just one could wake the wrong one.
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  bool gate_closed_ = false;
  bool held_ = false;
};

// Linux lists one entry per thread here, the calling one included. Tests compare with a count
// taken before the first watch, so threads of the test program itself do not matter.
size_t thread_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The names of this process's threads, for a failure message.
std::string thread_names() {
  std::string names;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  return names;
}

// Builds the expected payload with the same writer that emit() records with, so special characters
// in a temporary path cannot make a comparison fail.
std::string json_path(const std::string& path) { return doc::write_json(doc::Node::string(path)); }

using ::zr::test::eventually;

// Whether the process soon has `n` threads: a joined thread may still be
// listed for a moment after its join returned (the kernel removes its
// entry a little later).
bool threads_settle_at(size_t n) {
  return eventually([n] { return thread_count() == n; });
}

// The first of the two times is the access time, which is left alone; only the modification time
// is set. A failed assertion leaves this helper only, not the calling test.
void set_mtime(const std::string& path, timespec when) {
  timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec mtime_of(const std::string& path) {
  // Zeroed first, so a failed stat gives time zero instead of an indeterminate value.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// A watched procedure file in a fresh folder.
struct WatchFixture {
  // The order of the members matters. `file` is written through `dir`, which must exist first; on
  // destruction `watched` goes first and joins the poller, while the handle it emits to and the
  // folder are still there.
  test::TempDir dir;
  std::string file = dir.write("procedure.yaml", "name: A\nversion: '1'\n").string();
  WatchApp app;
  WatchedYamlFiles watched;
};

// One kind of outside change and how many change events it must give.
struct Change {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char* name;
  std::function<void(const std::string& file)> make;
  size_t events;
};

// Found by GoogleTest through argument-dependent lookup; failure messages then show the change's
// name instead of the raw bytes of the struct.
void PrintTo(const Change& change, std::ostream* os) { *os << change.name; }

class OneEventPerSave : public ::testing::TestWithParam<Change> {};

TEST_P(OneEventPerSave, ExactlyAsManyEventsAsSaves) {
  WatchFixture f;
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  std::this_thread::sleep_for(100ms);  // the watcher's first look is behind us
  GetParam().make(f.file);
  // With zero expected events there is nothing to wait for; the quiet period alone must show that
  // none came.
  if (GetParam().events > 0) {
    ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, GetParam().events));
  }
  std::this_thread::sleep_for(kQuietPeriod);
  // Builds a vector of that many equal events, empty for permissions_only. An extra change or a
  // stray deleted event fails the comparison too.
  EXPECT_EQ(f.app.events(), std::vector<Event>(GetParam().events, Event{"yaml-file-changed-event", json_path(f.file)}));
  EXPECT_TRUE(f.watched.is_watched(f.file));
  unwatch_yaml_file(f.watched, f.file);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OneEventPerSave,
    ::testing::Values(
        Change{"save_yaml_config",
               [](const std::string& file) {
                 ASSERT_TRUE(save_yaml_config(file, R"({"name": "B", "version": "1", "main": [{"name": "Run"}]})"));
               },
               1},
        Change{"write_procedure_file",
               [](const std::string& file) { ASSERT_TRUE(procedure::commands::write_procedure_file(file, "name: B\n")); },
               1},
        Change{"in_place_write",
               [](const std::string& file) {
                 // Opened without truncation and written by one call, so the poller cannot catch
                 // an empty file in between. The seven bytes replace "name: A" exactly: inode and
                 // size stay, and only the modification time tells.
                 int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                 ASSERT_GE(fd, 0);
                 ASSERT_EQ(::pwrite(fd, "name: Z", 7, 0), 7);
                 ::close(fd);
               },
               1},
        Change{"time_set_earlier", [](const std::string& file) { set_mtime(file, timespec{1000000000, 5}); }, 1},
        Change{"nanoseconds_only",
               [](const std::string& file) {
                 timespec t = mtime_of(file);
                 // Picks 1, or 2 when the value is 1 already, so the nanoseconds differ whatever
                 // they were while the seconds stay the same.
                 t.tv_nsec = t.tv_nsec == 1 ? 2 : 1;
                 set_mtime(file, t);
               },
               1},
        Change{"permissions_only", [](const std::string& file) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }, 0},
        Change{"two_saves_a_look_apart",
               [](const std::string& file) {
                 ASSERT_TRUE(procedure::commands::write_procedure_file(file, "name: B\n"));
                 // Longer than the one second between ticks, so at least one look falls between
                 // the saves. Two saves between the same two looks would show up as a single
                 // change.
                 std::this_thread::sleep_for(1500ms);
                 ASSERT_TRUE(procedure::commands::write_procedure_file(file, "name: C\n"));
               },
               2}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// A file of the same size renamed over the old one with the old time kept
// (a checkout that restores times): only the inode tells, and it is seen.
TEST(YamlWatch, ARewriteWithTheSameSizeAndTimeIsSeen) {
  WatchFixture f;
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  const timespec old_time = mtime_of(f.file);
  // The text has 21 bytes like the fixture's own, so the sizes match. The old file still exists
  // while this one is created, so the two cannot share an inode.
  const std::string temp = f.dir.write("new.tmp", "name: B\nversion: '2'\n").string();
  // Set before the rename, which keeps it; a look in between can never see the new file with a
  // different time.
  set_mtime(temp, old_time);
  ASSERT_EQ(::rename(temp.c_str(), f.file.c_str()), 0);
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 1));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(f.app.count(kYamlFileChangedEvent), 1u);
  unwatch_yaml_file(f.watched, f.file);
}

TEST(YamlWatch, AMissingFileIsRefusedAndNothingRegistered) {
  WatchFixture f;
  const std::string missing = (f.dir.path() / "missing.yaml").string();
  auto r = watch_yaml_file(&f.app, f.watched, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to get file metadata: No such file or directory (os error 2)");
  EXPECT_FALSE(f.watched.is_watched(missing));
  // Unwatching a path that has no entry must do nothing, neither fail nor create one.
  unwatch_yaml_file(f.watched, missing);
  EXPECT_FALSE(f.watched.is_watched(missing));
}

TEST(YamlWatch, ADeletionIsReportedOnceAndUnregisters) {
  WatchFixture f;
  const size_t threads_before = thread_count();
  // The extra "/./" names the same file by another text, which shows that neither the registry key
  // nor the payload is normalized.
  const std::string text = f.dir.path().string() + "/./procedure.yaml";  // reported exactly as sent
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, text));
  ASSERT_EQ(::unlink(f.file.c_str()), 0);
  ASSERT_TRUE(f.app.wait_for(kYamlFileDeletedEvent, 1));
  // The entry is removed only after the emit returns, so seeing the event does not yet mean that
  // the path is unregistered.
  EXPECT_TRUE(eventually([&] { return !f.watched.is_watched(text); }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(f.app.events(), (std::vector<Event>{{"yaml-file-deleted-event", json_path(text)}}));

  // Once the file is back, a new watch starts a new watcher; the ended one
  // has been joined.
  f.dir.write("procedure.yaml", "name: Back\n");
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, text));
  EXPECT_TRUE(threads_settle_at(threads_before + 1)) << thread_names();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(procedure::commands::write_procedure_file(f.file, "name: Again\n"));
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 1));
  unwatch_yaml_file(f.watched, text);
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_names();
}

// An editor that saves by deleting the file and writing it anew, within
// 100 ms: each save is a change, never a deletion.
TEST(YamlWatch, DeleteAndRecreateIsAChange) {
  WatchFixture f;
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(::unlink(f.file.c_str()), 0);
    // Shorter than the quarter second before the second look, so a look that finds the file
    // missing finds it again when it confirms.
    std::this_thread::sleep_for(100ms);
    f.dir.write("procedure.yaml", "name: Round " + std::to_string(round) + "\n");
    // Waiting for this round's event before the next deletion keeps two rounds from merging into
    // one change. The handle counts from the start, hence `round` and not 1.
    ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, round)) << round;
  }
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(f.app.count(kYamlFileChangedEvent), 3u);
  EXPECT_EQ(f.app.count(kYamlFileDeletedEvent), 0u);
  EXPECT_TRUE(f.watched.is_watched(f.file));
  unwatch_yaml_file(f.watched, f.file);
}

TEST(YamlWatch, WatchTwiceStartsOneWatcherAndOneUnwatchStopsIt) {
  WatchFixture f;
  const size_t threads_before = thread_count();
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  // Checked exactly and without waiting: the second watch must not have added a thread. Only the
  // end of a thread can show late in the list.
  EXPECT_EQ(thread_count(), threads_before + 1);
  unwatch_yaml_file(f.watched, f.file);
  EXPECT_FALSE(f.watched.is_watched(f.file));
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_names();
  // A real change after the unwatch; without it, the lack of events would prove nothing.
  ASSERT_TRUE(procedure::commands::write_procedure_file(f.file, "name: B\n"));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_TRUE(f.app.events().empty());
}

TEST(YamlWatch, NoEventAfterUnwatchReturns) {
  WatchFixture f;
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      EXPECT_TRUE(procedure::commands::write_procedure_file(f.file, "name: W" + std::to_string(i) + "\n"));
      std::this_thread::sleep_for(20ms);
    }
  });
  // Two events show that the poller is in its regular rhythm with a fresh change at each look, so
  // the unwatch may well meet a look in progress.
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 2));
  unwatch_yaml_file(f.watched, f.file);
  // Taken right after the return. The writer runs on through the quiet period, so a watch still
  // alive would have something to report at every tick.
  const size_t at_return = f.app.events().size();
  std::this_thread::sleep_for(kQuietPeriod);
  stop = true;
  writer.join();
  EXPECT_EQ(f.app.events().size(), at_return);
}

// A watcher held between its deleted event and its removal; meanwhile the
// path is unwatched (on another thread, which then waits for it) and
// watched again. The old watcher's late removal leaves the new entry alone.
TEST(YamlWatch, ALateRemovalNeverTakesANewerWatchersEntry) {
  WatchFixture f;
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  f.app.close_gate();
  ASSERT_EQ(::unlink(f.file.c_str()), 0);
  ASSERT_TRUE(f.app.wait_until_held());

  // Needs its own thread: unwatch waits for the look in progress, which is stuck at the gate that
  // this test opens only later.
  std::thread unwatcher([&] { unwatch_yaml_file(f.watched, f.file); });
  // The entry is taken out before that wait starts, so the path becomes free while the unwatching
  // thread is still blocked.
  ASSERT_TRUE(eventually([&] { return !f.watched.is_watched(f.file); }));
  f.dir.write("procedure.yaml", "name: New\n");
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  f.app.open_gate();
  unwatcher.join();

  // Leaves the old look time to finish and try its removal; its generation no longer matches the
  // new entry, which must survive.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(f.watched.is_watched(f.file));
  ASSERT_TRUE(procedure::commands::write_procedure_file(f.file, "name: Changed\n"));
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 1));
  EXPECT_EQ(f.app.count(kYamlFileDeletedEvent), 1u);
  unwatch_yaml_file(f.watched, f.file);
}

// A watch that comes while the old watcher is reporting its file gone
// starts a watcher of its own instead of being swallowed by the old one.
TEST(YamlWatch, AWatchDuringTheDeletedEventStartsANewWatcher) {
  WatchFixture f;
  const size_t threads_before = thread_count();
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  f.app.close_gate();
  ASSERT_EQ(::unlink(f.file.c_str()), 0);
  ASSERT_TRUE(f.app.wait_until_held());

  f.dir.write("procedure.yaml", "name: New\n");
  // Unlike the test above, nothing was unwatched: the old entry is still present but marked as
  // ending, so this watch must replace it rather than count as already watched.
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  f.app.open_gate();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(f.watched.is_watched(f.file));
  ASSERT_TRUE(procedure::commands::write_procedure_file(f.file, "name: Changed\n"));
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 1));
  unwatch_yaml_file(f.watched, f.file);  // also joins the old watcher
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_names();
}

TEST(YamlWatch, AWatchedLinkFollowsItsTarget) {
  WatchFixture f;
  const std::string link = (f.dir.path() / "link.yaml").string();
  // The target is relative and resolves against the link's own folder.
  fs::create_symlink("procedure.yaml", link);
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, link));
  ASSERT_TRUE(procedure::commands::write_procedure_file(link, "name: Through the link\n"));
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 1));
  // The save must have gone to the target; a rename over the link itself would have put a plain
  // file in its place.
  EXPECT_TRUE(fs::is_symlink(link));

  ASSERT_EQ(::unlink(f.file.c_str()), 0);  // the target goes; the link stays, dangling
  ASSERT_TRUE(f.app.wait_for(kYamlFileDeletedEvent, 1));
  EXPECT_EQ(f.app.events(), (std::vector<Event>{{"yaml-file-changed-event", json_path(link)},
                                                 {"yaml-file-deleted-event", json_path(link)}}));
  EXPECT_TRUE(eventually([&] { return !f.watched.is_watched(link); }));
}

TEST(YamlWatch, LogsEachStep) {
  WatchFixture f;
  log::CaptureSink logs;
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));  // already watched: nothing logged
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(procedure::commands::write_procedure_file(f.file, "name: B\n"));
  ASSERT_TRUE(f.app.wait_for(kYamlFileChangedEvent, 1));
  ASSERT_EQ(::unlink(f.file.c_str()), 0);
  ASSERT_TRUE(f.app.wait_for(kYamlFileDeletedEvent, 1));
  // Waits for the removal, so the unwatch below finds no entry and adds no log line.
  ASSERT_TRUE(eventually([&] { return !f.watched.is_watched(f.file); }));
  unwatch_yaml_file(f.watched, f.file);  // no longer registered: nothing aborted

  f.dir.write("procedure.yaml", "x");
  ASSERT_TRUE(watch_yaml_file(&f.app, f.watched, f.file));
  unwatch_yaml_file(f.watched, f.file);

  using Strings = std::vector<std::string>;
  // The first pair is the watch that ended by deletion, which logs a removal but no abort; the
  // last three lines are the second watch, ended by unwatch. Messages are picked by level, so the
  // order between levels is not checked.
  EXPECT_EQ(logs.messages(log::Level::Debug),
            (Strings{"Setting up YAML file watcher for: " + f.file, "Removing YAML file watcher for: " + f.file,
                     "Setting up YAML file watcher for: " + f.file, "Removing YAML file watcher for: " + f.file,
                     "Aborted file watcher for: " + f.file}));
  EXPECT_EQ(logs.messages(log::Level::Trace), Strings{"YAML file changed: " + f.file});
  EXPECT_EQ(logs.messages(log::Level::Info),
            Strings{"YAML file no longer exists: " + f.file + " (error: No such file or directory (os error 2))"});
  for (const auto& r : logs.records()) EXPECT_EQ(r.target, "zintrover_studio_lib::editor::commands");
}

TEST(YamlWatch, DestroyingTheRegistryJoinsEveryWatcher) {
  test::TempDir dir;
  WatchApp app;
  const size_t threads_before = thread_count();
  {
    // The handle lives outside this block and outlives the registry, whose poller may emit until
    // it is joined. No path is unwatched, so the destructor alone must end the thread.
    WatchedYamlFiles watched;
    for (const char* name : {"a.yaml", "b.yaml", "c.yaml"})
      ASSERT_TRUE(watch_yaml_file(&app, watched, dir.write(name, "x").string()));
    EXPECT_EQ(thread_count(), threads_before + 1) << thread_names();  // one poller for all
  }
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_names();
}

// Many watched files share one polling thread; taking one back, watching
// one anew and losing one leave the others' watches as they were.
TEST(YamlWatch, ManyWatchesShareOneThreadAndStayApart) {
  test::TempDir dir;
  WatchApp app;
  const size_t threads_before = thread_count();
  WatchedYamlFiles watched;
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(dir.write("p" + std::to_string(i) + ".yaml", "name: A\n").string());
    ASSERT_TRUE(watch_yaml_file(&app, watched, files.back()));
  }
  EXPECT_EQ(thread_count(), threads_before + 1) << thread_names();
  // All files share one handle, so the payload is what tells their events apart. Each call reads
  // the events afresh.
  auto events_for = [&](const std::string& file) {
    std::vector<std::string> names;
    for (const Event& e : app.events())
      if (e.json == json_path(file)) names.push_back(e.name);
    return names;
  };
  using Names = std::vector<std::string>;

  std::this_thread::sleep_for(100ms);  // the first looks are behind us
  for (const std::string& file : files) ASSERT_TRUE(procedure::commands::write_procedure_file(file, "name: B\n"));
  ASSERT_TRUE(app.wait_for(kYamlFileChangedEvent, files.size()));

  unwatch_yaml_file(watched, files[0]);  // taken back
  unwatch_yaml_file(watched, files[1]);  // and watched anew
  ASSERT_TRUE(watch_yaml_file(&app, watched, files[1]));
  ASSERT_EQ(::unlink(files[2].c_str()), 0);  // lost
  ASSERT_TRUE(app.wait_for(kYamlFileDeletedEvent, 1));
  EXPECT_TRUE(eventually([&] { return !watched.is_watched(files[2]); }));
  std::this_thread::sleep_for(100ms);
  for (size_t i = 0; i < files.size(); ++i)
    if (i != 2) {
      // files[0] is written too although it is no longer watched, to show that it stays silent.
      // files[2] is left out, since writing would bring it back.
      ASSERT_TRUE(procedure::commands::write_procedure_file(files[i], "name: C\n"));
    }
  // 20 events from the first round and 18 from the second, which files[0] and files[2] do not add
  // to: 2 * 20 - 2 = 38.
  ASSERT_TRUE(app.wait_for(kYamlFileChangedEvent, 2 * files.size() - 2));
  std::this_thread::sleep_for(kQuietPeriod);

  EXPECT_EQ(events_for(files[0]), Names{"yaml-file-changed-event"});
  EXPECT_EQ(events_for(files[1]), (Names{"yaml-file-changed-event", "yaml-file-changed-event"}));
  EXPECT_EQ(events_for(files[2]), (Names{"yaml-file-changed-event", "yaml-file-deleted-event"}));
  for (size_t i = 3; i < files.size(); ++i)
    EXPECT_EQ(events_for(files[i]), (Names{"yaml-file-changed-event", "yaml-file-changed-event"})) << files[i];
  EXPECT_EQ(thread_count(), threads_before + 1) << thread_names();

  // files[0] and files[2] have no entry any more and are passed over; the last live one taken back
  // ends the poller.
  for (const std::string& file : files) unwatch_yaml_file(watched, file);
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_names();
}

}  // namespace
}  // namespace zr::editor::commands
