/*
 * Collects events and console records from any thread and turns them into one JSON text per page.
 * emit() and console() append to their queue and then call schedule(), which keeps at most one
 * flush pending; flush() takes both queues whole, builds the texts from the pages' listeners and
 * delivers them with no lock held.
 */
#include "lib/events.h"

#include <utility>

#include <fmt/format.h>

#include "doc/json.h"

namespace zr::lib {

uint64_t EventHub::add_page(std::string label, PageSink* sink) {
  std::lock_guard lock(pages_mutex_);
  uint64_t id = next_page_++;
  pages_.emplace(id, Page{std::move(label), sink, {}});
  return id;
}

void EventHub::remove_page(uint64_t page) {
  std::lock_guard lock(pages_mutex_);
  pages_.erase(page);
}

void EventHub::clear_listeners(uint64_t page) {
  std::lock_guard lock(pages_mutex_);
  if (auto it = pages_.find(page); it != pages_.end()) it->second.listeners.clear();
}

uint64_t EventHub::listen(uint64_t page, std::string event, uint64_t handler) {
  std::lock_guard lock(pages_mutex_);
  auto it = pages_.find(page);
  if (it == pages_.end()) return 0;
  // Ids start at 1 and are not reused, which keeps 0 free to mean that the page is gone.
  uint64_t id = next_event_id_++;
  it->second.listeners[std::move(event)].push_back(Listener{id, handler});
  return id;
}

bool EventHub::unlisten(uint64_t page, std::string_view event, uint64_t event_id) {
  std::lock_guard lock(pages_mutex_);
  auto it = pages_.find(page);
  if (it == pages_.end()) return false;
  auto named = it->second.listeners.find(event);
  if (named == it->second.listeners.end()) return false;
  std::erase_if(named->second, [&](const Listener& l) { return l.event_id == event_id; });
  if (named->second.empty()) it->second.listeners.erase(named);
  return true;
}

void EventHub::emit(std::string_view event, std::string payload_json, std::optional<std::string> target) {
  {
    // The lock ends with this block because schedule() takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(Queued{std::string(event), std::move(payload_json), std::move(target)});
  }
  schedule();
}

namespace {

// The message as the page's console shows it: at most kConsoleRecordBytes
// of it, cut where a character starts.
std::string console_text(std::string_view message) {
  if (message.size() <= EventHub::kConsoleRecordBytes) return std::string(message);
  // message[cut] is the first byte left out. If a three-byte character starts at 16383, bytes
  // 16384 and 16385 are continuation bytes, so the cut moves back to 16383 and the character is
  // dropped whole.
  size_t cut = EventHub::kConsoleRecordBytes;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes in all)", message.substr(0, cut), message.size());
}

}  // namespace

void EventHub::console(log::Level level, std::string_view message) {
  std::string text = console_text(message);
  {
    std::lock_guard lock(queue_mutex_);
    console_bytes_ += text.size();
    console_.push_back(ConsoleRecord{level, std::move(text)});
    // The newest record stays even if it alone is over the limit. Of records cut to 16 KiB, 63
    // fit: the note added to each pushes 64 past 1 MiB.
    while (console_bytes_ > kConsoleQueueBytes && console_.size() > 1) {
      console_bytes_ -= console_.front().message.size();
      console_.pop_front();
      ++console_dropped_;
    }
  }
  schedule();
}

void EventHub::schedule() {
  std::chrono::steady_clock::duration wait{};
  {
    std::lock_guard lock(queue_mutex_);
    // The pending flush has yet to take the queues under this mutex, so it will include what was
    // just added.
    if (scheduled_) return;
    scheduled_ = true;
    // If the last flush was at 10 ms, an event at 11 ms waits 3 ms; one at 20 ms gives -6 and is
    // posted at once. Before the first flush the wait is zero.
    if (post_after_ && last_flush_) wait = *last_flush_ + kFlushGap - now_();
  }
  if (wait <= std::chrono::steady_clock::duration::zero()) {
    post_([this] { flush(); });
  } else {
    // Rounded up so the gap is kept: 3.2 ms becomes 4, where 3 would run too early.
    post_after_(std::chrono::ceil<std::chrono::milliseconds>(wait), [this] { flush(); });
  }
}

namespace {

std::string_view console_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return "error";
    case log::Level::Warn: return "warn";
    case log::Level::Info: return "info";
    case log::Level::Debug: return "debug";
    case log::Level::Trace: return "trace";
  }
  return "info";
}

struct Batch {
  PageSink* sink = nullptr;
  std::string events;  // comma-separated entries
  std::string log;
};

}  // namespace

void EventHub::flush() {
  std::vector<Queued> queued;
  std::deque<ConsoleRecord> records;
  size_t dropped = 0;
  {
    std::lock_guard lock(queue_mutex_);
    queued.swap(queue_);
    records.swap(console_);
    console_bytes_ = 0;
    dropped = std::exchange(console_dropped_, 0);
    // Cleared under the same lock as the swaps, so an event that arrives after them schedules a
    // new flush and is not left behind.
    scheduled_ = false;
    if (post_after_) last_flush_ = now_();
  }
  // Testing the drop count is not needed: dropping leaves at least one record waiting.
  if (queued.empty() && records.empty()) return;
  if (dropped > 0) {
    records.push_front(ConsoleRecord{
        log::Level::Warn,
        fmt::format("{} log records were dropped: they came faster than the page took them", dropped)});
  }
  // The console's part is the same for every page.
  std::string log_entries;
  for (const ConsoleRecord& r : records) {
    if (!log_entries.empty()) log_entries += ',';
    log_entries += R"({"level":")";
    log_entries += console_level(r.level);
    log_entries += R"(","message":)";
    doc::append_json_string(log_entries, r.message);
    log_entries += '}';
  }
  std::vector<Batch> batches;
  {
    std::lock_guard lock(pages_mutex_);
    batches.reserve(pages_.size());
    for (auto& [id, page] : pages_) {
      Batch b;
      b.sink = page.sink;
      b.log = log_entries;
      for (const Queued& q : queued) {
        if (q.target && *q.target != page.label) continue;
        auto named = page.listeners.find(q.event);
        if (named == page.listeners.end()) continue;
        for (const Listener& l : named->second) {
          if (!b.events.empty()) b.events += ',';
          b.events += R"({"event":)";
          doc::append_json_string(b.events, q.event);
          b.events += R"(,"handler":)";
          b.events += std::to_string(l.handler);
          b.events += R"(,"payload":)";
          // The payload goes in unescaped, so text that is not valid JSON would spoil the page's
          // whole batch.
          b.events += q.payload;
          b.events += '}';
        }
      }
      // A page with no matching listener and no log records gets no batch.
      if (!b.events.empty() || !b.log.empty()) batches.push_back(std::move(b));
    }
  }
  // The pages' lock is free by now, so a sink may call listen() or unlisten() from its delivery
  // without a deadlock.
  for (Batch& b : batches) {
    std::string text = "{";
    if (!b.events.empty()) text += R"("events":[)" + b.events + "]";
    if (!b.log.empty()) text += std::string(b.events.empty() ? "" : ",") + R"("log":[)" + b.log + "]";
    text += '}';
    b.sink->deliver(text);
  }
}

}  // namespace zr::lib
