/*
 * Stores result changes in order and rebuilds a map by replaying them. A PreviousResults holds
 * such a map, or a log position from which map() builds one on first use.
 */
#include "execution/job/previous_results.h"

#include <algorithm>
#include <atomic>

namespace zr::execution::job {
namespace {

// The atomic add gives each log its own id even when two are made at once.
std::atomic<uint64_t> next_log_id{1};

}  // namespace

ResultsLog::ResultsLog() : id_(next_log_id.fetch_add(1)) {}

uint64_t ResultsLog::append(std::string key, std::string text) {
  std::lock_guard lock(mutex_);
  entries_.emplace_back(std::move(key), std::move(text));
  return entries_.size();
}

uint64_t ResultsLog::generation() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ResultsLog::Map ResultsLog::changes(uint64_t from, uint64_t to) const {
  Map out;
  std::lock_guard lock(mutex_);
  // A `to` past the end is cut to the entries present. With boot=a, init=b, boot=c, changes(1, 5)
  // gives init=b and boot=c; `from` at or beyond `to` gives an empty map.
  to = std::min<uint64_t>(to, entries_.size());
  for (uint64_t i = from; i < to; ++i) out.insert_or_assign(entries_[i].first, entries_[i].second);
  return out;
}

ResultsLog::Map ResultsLog::whole(uint64_t generation) const { return changes(0, generation); }

PreviousResults::PreviousResults(Map map) : map_(std::make_shared<Map>(std::move(map))) {}

PreviousResults::PreviousResults(std::initializer_list<value_type> entries)
    : map_(std::make_shared<Map>(entries)) {}

PreviousResults PreviousResults::at(std::shared_ptr<const ResultsLog> log, uint64_t generation) {
  PreviousResults out;
  out.log_ = std::move(log);
  out.generation_ = generation;
  return out;
}

const PreviousResults::Map& PreviousResults::map() const {
  // The map is kept, so later calls skip the replay and copies made afterwards share it.
  if (!map_) map_ = std::make_shared<Map>(log_ ? log_->whole(generation_) : Map{});
  return *map_;
}

std::string& PreviousResults::operator[](const std::string& key) {
  // Copy on write: copies of this value may share the map.
  if (!map_ || map_.use_count() > 1) map_ = std::make_shared<Map>(map());
  // The caller may now change the map, so it no longer stands for a log point. This must come
  // after map() above, which may still need the log.
  log_.reset();
  generation_ = 0;
  return (*map_)[key];
}

}  // namespace zr::execution::job
