// File: execution/state/run_index.h
//
// RunIndex keeps, per slot, what a launch and the run loop would otherwise
// find by walking every stored attempt of the run: the latest attempt of
// each phase key with its previous-results text (one ResultsLog per slot
// and one for the shared jobs, previous_results.h), the attempts that
// returned a unit, the stored results that ask the run to stop and how many
// count as failed (the statistics' figure). The run
// state updates it whenever it stores a result (stored()), so a launch at
// the 10,000th phase costs what it costs at the 10th.
//
// The picks are the walk's: per phase key the highest retry count, a later
// attempt winning a tie; the first input is the lowest retry count, a later
// attempt winning a tie; phase keys in the order first met. "Later" is the
// order in which results were stored, which is a walk order of the run's
// records like any other.
//
// A result written into the run state's maps without store_result() (a
// test's hand-made state), stored again under the same id, or stored before
// its job record is caught by in_step(); the caller then rebuilds the whole
// index from a walk (rebuild()), which also gives every view a new log, so
// workers are sent the whole set again.
//
// Ownership and threads: a member of OrchestratorState, guarded by its lock
// (written under the write lock; the logs are shared with the jobs and have
// their own leaf lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/uuid.h"
#include "execution/job/job_result.h"
#include "execution/job/previous_results.h"
#include "execution/state/job_info.h"

namespace zr::execution::state {

// demands_stop()
//
// Whether a stored result asks the run to stop: next action stop, or no
// next action and an error, a time-out or the phase result STOP.
bool demands_stop(const job::JobResult& r);

// counts_as_failed()
//
// Whether a stored result counts among the run's failed jobs: an error, a
// time-out, or the phase result STOP or FAIL.
bool counts_as_failed(const job::JobResult& r);

class RunIndex {
 public:
  // One phase key's attempts that returned a unit: the latest and the one
  // that was given the first input.
  struct UnitAttempts {
    Uuid latest;
    uint64_t latest_count = 0;
    Uuid first;
    uint64_t first_count = 0;
  };

  // RunIndex::stored()
  //
  // Takes in a result just stored under `id` in `results` (which then holds
  // `results_after` entries); `info` is the attempt's record, null when
  // there is none yet.
  void stored(const Uuid& id, const job::JobResult& result, const JobInfo* info, size_t results_before,
              size_t results_after);

  // RunIndex::in_step()
  //
  // Whether the index still reflects `results` and `job_info`.
  bool in_step(const std::unordered_map<Uuid, job::JobResult>& results,
               const std::unordered_map<Uuid, JobInfo>& job_info) const;

  // RunIndex::rebuild()
  //
  // Everything anew from a walk over `job_info` with `results`; stop
  // demands from every stored result.
  void rebuild(const std::unordered_map<Uuid, job::JobResult>& results,
               const std::unordered_map<Uuid, JobInfo>& job_info);

  // RunIndex::stop_demanded()
  //
  // Whether a stored result asks for a stop. REQUIRES: in_step().
  bool stop_demanded() const { return !stop_demands_.empty(); }

  // RunIndex::failed_count()
  //
  // How many stored results count as failed (counts_as_failed()).
  // REQUIRES: in_step().
  uint64_t failed_count() const { return failed_; }

  // RunIndex::previous_results()
  //
  // The current previous results of a job of `slot_id` (absent: a shared
  // job): a point in that view's log.
  job::PreviousResults previous_results(const std::optional<std::string>& slot_id);

  // RunIndex::unit_attempts()
  //
  // The phase keys of `slot_id` whose attempts returned a unit, in the
  // order first met.
  std::vector<UnitAttempts> unit_attempts(const std::string& slot_id) const;

 private:
  struct Kept {
    Uuid job_id;
    uint64_t retry_count = 0;
  };
  struct View {
    std::unordered_map<std::string, Kept> latest;
    std::shared_ptr<job::ResultsLog> log = std::make_shared<job::ResultsLog>();
  };
  struct SlotUnits {
    std::vector<std::string> order;
    std::unordered_map<std::string, UnitAttempts> by_key;
  };

  void take_in(const Uuid& id, const job::JobResult& result, const JobInfo& info);
  // `view` with the attempt applied; its text appended when it is the
  // phase key's latest now.
  static void apply(View& view, const std::string& phase_key, const Uuid& id, uint64_t retry_count,
                    const std::string& text);
  // The view of `slot_id`, made from the shared jobs' view when new.
  View& slot_view(const std::string& slot_id);

  View shared_;
  std::unordered_map<std::string, View> slots_;
  std::unordered_map<std::string, SlotUnits> units_;
  std::unordered_set<Uuid> stop_demands_;
  uint64_t failed_ = 0;
  // Ids stored before their job record existed.
  std::unordered_set<Uuid> unplaced_;
  // results.size() after the last result taken in.
  size_t results_seen_ = 0;
  // A result was stored again, or written around stored().
  bool stale_ = false;
};

}  // namespace zr::execution::state
