// File: execution/job/previous_results.h
//
// The previous results a job is given: phase key to the JSON context text of
// that phase's latest earlier attempt. Two forms behind one value:
//
// - an owned map (a hand-made job, a test), and
// - a point in a ResultsLog: the run keeps one log per slot (and one for the
//   shared jobs) to which every completion appends the text it changed, so
//   a launch records only the log and its length instead of copying every
//   text. The whole map is replayed from the log only when someone reads it
//   as a map; a worker that already holds an earlier point of the same log
//   is sent only what changed since (changes()).
//
// ResultsLog is append-only and thread-safe (its mutex is a leaf, held only
// inside its member functions): the run state appends under its own write
// lock while job tasks read the points their jobs were given.
// PreviousResults is a plain value, used by one thread at a time; a copy
// shares the log.
//
// Example:
//   auto log = std::make_shared<ResultsLog>();
//   log->append("boot", R"({"duration_ms":5,"outcome":"pass"})");
//   job.previous_results = PreviousResults::at(log, log->generation());
//   job.previous_results.map();  // {{"boot", ...}}
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zr::execution::job {

// ResultsLog
//
// See the file comment. `id()` is unique among the logs of this process;
// `generation()` is the number of entries appended so far.
class ResultsLog {
 public:
  using Map = std::map<std::string, std::string>;

  ResultsLog();
  ResultsLog(const ResultsLog&) = delete;
  ResultsLog& operator=(const ResultsLog&) = delete;

  uint64_t id() const { return id_; }

  // Appends one change (`key` now has `text`) and returns the new
  // generation.
  uint64_t append(std::string key, std::string text);

  uint64_t generation() const;

  // The whole set after the first `generation` entries: a later entry of a
  // key replaces an earlier one.
  Map whole(uint64_t generation) const;

  // Each key set by the entries [`from`, `to`), with its last text there.
  Map changes(uint64_t from, uint64_t to) const;

 private:
  const uint64_t id_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> entries_;  // guarded by `mutex_`
};

// PreviousResults
//
// See the file comment. Compares and iterates as its whole map.
class PreviousResults {
 public:
  using Map = std::map<std::string, std::string>;
  using value_type = Map::value_type;
  using const_iterator = Map::const_iterator;
  using iterator = const_iterator;

  PreviousResults() = default;
  PreviousResults(Map map);  // NOLINT: implicit, a map is a whole set
  PreviousResults(std::initializer_list<value_type> entries);

  // PreviousResults::at()
  //
  // The whole set of `log` after its first `generation` entries.
  static PreviousResults at(std::shared_ptr<const ResultsLog> log, uint64_t generation);

  // The log and point this value was made at (null for an owned map).
  const std::shared_ptr<const ResultsLog>& log() const { return log_; }
  uint64_t generation() const { return generation_; }

  // The whole map, replayed from the log on the first call.
  const Map& map() const;

  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  size_t size() const { return map().size(); }
  bool empty() const { return map().empty(); }
  const std::string& at(const std::string& key) const { return map().at(key); }

  // Makes the value an owned map and gives the text of `key` to change.
  std::string& operator[](const std::string& key);

  friend bool operator==(const PreviousResults& a, const PreviousResults& b) { return a.map() == b.map(); }
  friend bool operator==(const PreviousResults& a, const Map& b) { return a.map() == b; }

 private:
  std::shared_ptr<const ResultsLog> log_;
  uint64_t generation_ = 0;
  // The whole map: owned, or replayed from the log and kept.
  mutable std::shared_ptr<Map> map_;
};

}  // namespace zr::execution::job
