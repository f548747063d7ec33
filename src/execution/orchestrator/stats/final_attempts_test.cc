// The final attempt of each phase instance (run and slot), and what the
// verdict rule makes of a slot's.
#include "execution/orchestrator/stats/final_attempts.h"
#include "execution/job/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zr::execution::orchestrator::stats {
namespace {

using job::JobResult;
using job::Outcome;
using job::PhaseResult;
using procedure::schema::PhaseNextAction;
using procedure::schema::StageScope;

// The three maps of a run state, filled one attempt at a time.
struct Attempts {
  Results results;
  JobInfos job_info;
  JobSlots job_slots;

  // Files one attempt; `retry` doubles as a marker in `exit_code` so tests
  // can tell which attempt was chosen.
  Uuid add(std::string key, std::optional<std::string> slot, uint64_t retry, int32_t marker = 0,
           StageScope stage = StageScope::Main, bool with_info = true) {
    Uuid id = new_uuid_v4();
    JobResult r;
    r.retry_count = retry;
    r.exit_code = marker;
    results.emplace(id, r);
    if (with_info) {
      state::JobInfo info;
      info.phase_key = std::move(key);
      info.slot_id = slot;
      info.stage_scope = stage;
      job_info.emplace(id, info);
    }
    if (slot) job_slots.emplace(id, *slot);
    return id;
  }
};

std::vector<int32_t> markers(const std::vector<const JobResult*>& finals) {
  std::vector<int32_t> out;
  for (const JobResult* r : finals) out.push_back(r->exit_code.value_or(-1));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FinalAttempts, HighestRetryCountPerPhaseInstance) {
  Attempts a;
  // Retries met in any order: the highest retry count wins.
  a.add("measure", "A", 0, 1);
  a.add("measure", "A", 2, 2);
  a.add("measure", "A", 1, 3);
  // Same key in another slot and shared: separate instances.
  a.add("measure", "B", 0, 4);
  a.add("measure", std::nullopt, 5, 5);
  // Without a JobInfo: in no verdict.
  a.add("measure", "A", 9, 6, StageScope::Main, /*with_info=*/false);
  EXPECT_EQ(markers(get_final_attempts(a.results, a.job_info)), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(markers(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "A")), (std::vector<int32_t>{2}));
  EXPECT_EQ(markers(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "B")), (std::vector<int32_t>{4}));
  EXPECT_TRUE(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "C").empty());
  EXPECT_TRUE(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "a").empty());
}

TEST(FinalAttempts, EqualRetryCountsKeepOneOfThem) {
  Attempts a;
  a.add("measure", "A", 1, 1);
  a.add("measure", "A", 1, 2);
  a.add("measure", "A", 0, 3);
  auto finals = markers(get_final_attempts(a.results, a.job_info));
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_TRUE(finals[0] == 1 || finals[0] == 2) << finals[0];
  auto slot = markers(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "A"));
  ASSERT_EQ(slot.size(), 1u);
  EXPECT_TRUE(slot[0] == 1 || slot[0] == 2) << slot[0];
}

TEST(FinalAttempts, SlotCountsSharedSetupAllOnly) {
  Attempts a;
  a.add("prepare", std::nullopt, 0, 1, StageScope::SetupAll);
  a.add("prepare", std::nullopt, 1, 2, StageScope::SetupAll);
  a.add("report", std::nullopt, 0, 3, StageScope::TeardownAll);
  a.add("shared_main", std::nullopt, 0, 4, StageScope::Main);
  // A slot phase with the shared set-up's key is its own instance.
  a.add("prepare", "A", 0, 5, StageScope::SetupEach);
  a.add("measure", "A", 0, 6);
  EXPECT_EQ(markers(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "A")),
            (std::vector<int32_t>{2, 5, 6}));
  EXPECT_EQ(markers(get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "B")), (std::vector<int32_t>{2}));
  EXPECT_EQ(markers(get_final_attempts(a.results, a.job_info)), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

TEST(FinalAttempts, FailedSharedSetupNeverLeavesASlotPassing) {
  Attempts a;
  Uuid setup = a.add("prepare", std::nullopt, 0, 1, StageScope::SetupAll);
  a.results[setup].phase_result = PhaseResult::Fail;
  a.results[setup].outcome = Outcome::Fail;
  a.results[setup].next_action = PhaseNextAction::Continue;
  Uuid teardown = a.add("report", std::nullopt, 0, 2, StageScope::TeardownAll);
  a.results[teardown].error = "boom";
  Uuid cancelled = a.add("measure", "A", 0, 3);
  a.results[cancelled].phase_result = PhaseResult::Skip;
  a.results[cancelled].outcome = Outcome::Skip;
  auto slot = get_final_attempts_for_slot(a.results, a.job_info, a.job_slots, "A");
  // The set-up failure reaches the slot; the shared teardown's error does not.
  EXPECT_EQ(job::verdict(slot, std::nullopt, false), Outcome::Fail);
  EXPECT_EQ(job::verdict(get_final_attempts(a.results, a.job_info), std::nullopt, false), Outcome::Error);
}

}  // namespace
}  // namespace zr::execution::orchestrator::stats
