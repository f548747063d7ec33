// File: lib/events.h
//
// The event queue between the back end and the pages. Any thread emits
// (never waits: the event is queued and the window's thread is woken once);
// on the window's thread the queue is flushed once per loop turn: every
// queued event, in order, goes to each page's listeners of its name as one
// batch per page. The pages are the window's page and each bridge
// connection, each with a label ("main").
//
// Under a stream of events the flushes keep at least kFlushGap apart (when
// the hub can post work for later): an event that comes sooner after a
// flush waits for the rest of the gap, so a page gets a few batches a frame
// instead of one per event, and a lone event still goes out at once.
//
// A listener is (page, event name, handler): the page chooses the handler
// number, the hub gives the listener its event id (for unlisten). Log
// records for the page's console travel in the same batches, bounded: a
// record's message reaches the page cut to kConsoleRecordBytes (at a
// character's start, "… (N bytes in all)" after it), and at most
// kConsoleQueueBytes of records wait for a flush; past that the oldest
// waiting records are dropped, and the next batch's first record says how
// many ("N log records were dropped: they came faster than the page took
// them"). Standard output still has every record whole.
//
// Batch text (JSON, one per page and flush):
//   {"events":[{"event":"job-progress-event","handler":3,"payload":{...}}],
//    "log":[{"level":"info","message":"..."}]}
// either member left out when empty.
//
// Thread: emit, console, listen and unlisten from any thread; add_page,
// remove_page and the flush on the window's thread only. Lock order: the
// queue's mutex and the pages' mutex are leaves, never held together and
// never across a delivery.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace zr::lib {

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Hands one batch to the page. Window thread.
  virtual void deliver(const std::string& batch_json) = 0;
};

class EventHub {
 public:
  // Runs work on the window's thread later, in the order posted.
  using Post = std::function<void(std::function<void()>)>;
  // Runs work on the window's thread once the delay has passed.
  using PostAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kFlushGap{4};
  static constexpr size_t kConsoleRecordBytes = 16u << 10;
  static constexpr size_t kConsoleQueueBytes = 1u << 20;

  // Without `post_after` every flush is posted at once.
  explicit EventHub(Post post, PostAfter post_after = {}, Now now = &std::chrono::steady_clock::now)
      : post_(std::move(post)), post_after_(std::move(post_after)), now_(std::move(now)) {}

  uint64_t add_page(std::string label, PageSink* sink);
  void remove_page(uint64_t page);
  // Forgets every listener of the page (a new document was loaded in it).
  void clear_listeners(uint64_t page);

  // EventHub::listen()
  //
  // The listener's event id; 0 when the page is gone.
  uint64_t listen(uint64_t page, std::string event, uint64_t handler);
  bool unlisten(uint64_t page, std::string_view event, uint64_t event_id);

  // EventHub::emit()
  //
  // Queues the event for every page (or only the pages labelled `target`).
  // `payload_json` is the payload's JSON text.
  void emit(std::string_view event, std::string payload_json, std::optional<std::string> target = std::nullopt);
  void console(log::Level level, std::string_view message);

  // Delivers what is queued now. Window thread; called by the posted work,
  // and directly by tests.
  void flush();

 private:
  struct Queued {
    std::string event;
    std::string payload;  // JSON text
    std::optional<std::string> target;
  };
  struct Listener {
    uint64_t event_id;
    uint64_t handler;
  };
  struct Page {
    std::string label;
    PageSink* sink;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners;
  };
  void schedule();

  Post post_;
  PostAfter post_after_;
  Now now_;
  std::mutex queue_mutex_;
  std::vector<Queued> queue_;  // guarded by queue_mutex_; events only
  struct ConsoleRecord {
    log::Level level;
    std::string message;  // already cut to kConsoleRecordBytes and its note
  };
  std::deque<ConsoleRecord> console_;  // guarded by queue_mutex_
  size_t console_bytes_ = 0;           // guarded by queue_mutex_: the messages' bytes
  size_t console_dropped_ = 0;         // guarded by queue_mutex_: since the last flush
  bool scheduled_ = false;     // guarded by queue_mutex_
  std::optional<std::chrono::steady_clock::time_point> last_flush_;  // guarded by queue_mutex_

  std::mutex pages_mutex_;
  std::map<uint64_t, Page> pages_;  // guarded by pages_mutex_
  uint64_t next_page_ = 1;
  uint64_t next_event_id_ = 1;
};

}  // namespace zr::lib
