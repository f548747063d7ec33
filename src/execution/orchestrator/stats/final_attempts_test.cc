// The final attempt of each phase instance (run and slot) and the verdict
// rule.
#include "execution/orchestrator/stats/final_attempts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  EXPECT_EQ(verdict(slot, std::nullopt, false), Outcome::Fail);
  EXPECT_EQ(verdict(get_final_attempts(a.results, a.job_info), std::nullopt, false), Outcome::Error);
}

TEST(Verdict, FirstRuleThatAppliesWins) {
  using Edit = std::function<void(JobResult&)>;
  const Edit none = [](JobResult&) {};
  const Edit error = [](JobResult& r) { r.error = "x"; };
  const Edit timed_out = [](JobResult& r) { r.timed_out_after = 1000; };
  const Edit timed_out_continue = [](JobResult& r) {
    r.timed_out_after = 1000;
    r.next_action = PhaseNextAction::Continue;
  };
  const Edit timed_out_stop = [](JobResult& r) {
    r.timed_out_after = 1000;
    r.next_action = PhaseNextAction::Stop;
  };
  const Edit stop_result = [](JobResult& r) { r.phase_result = PhaseResult::Stop; };
  const Edit stop_result_continue = [](JobResult& r) {
    r.phase_result = PhaseResult::Stop;
    r.next_action = PhaseNextAction::Continue;
  };
  const Edit next_stop = [](JobResult& r) { r.next_action = PhaseNextAction::Stop; };
  const Edit fail_result = [](JobResult& r) { r.phase_result = PhaseResult::Fail; };
  const Edit fail_outcome_continue = [](JobResult& r) {
    r.outcome = Outcome::Fail;
    r.next_action = PhaseNextAction::Continue;
  };
  const Edit skip = [](JobResult& r) {
    r.phase_result = PhaseResult::Skip;
    r.outcome = Outcome::Skip;
  };
  const Edit retry = [](JobResult& r) {
    r.phase_result = PhaseResult::Retry;
    r.outcome = Outcome::Retry;
    r.next_action = PhaseNextAction::Retry;
  };
  struct Case {
    const char* name;
    std::vector<Edit> attempts;
    bool run_error;
    bool stopping;
    Outcome expected;
  };
  const Case cases[] = {
      {"no attempts", {}, false, false, Outcome::Pass},
      {"no attempts, run error", {}, true, false, Outcome::Error},
      {"no attempts, stopping", {}, false, true, Outcome::Stop},
      {"passes", {none, none}, false, false, Outcome::Pass},
      {"skip and retry count as pass", {skip, retry}, false, false, Outcome::Pass},
      {"error beats stopping", {none, error}, false, true, Outcome::Error},
      {"run error beats all", {fail_result}, true, true, Outcome::Error},
      {"stopping beats fail", {fail_result}, false, true, Outcome::Stop},
      {"time-out with default stop", {timed_out}, false, false, Outcome::Stop},
      {"time-out with continue", {timed_out_continue}, false, false, Outcome::Timeout},
      {"time-out with explicit stop", {timed_out_stop}, false, false, Outcome::Stop},
      {"stop result, no next action", {stop_result}, false, false, Outcome::Stop},
      {"stop result with continue", {stop_result_continue}, false, false, Outcome::Fail},
      {"next action stop", {next_stop}, false, false, Outcome::Stop},
      {"timeout beats fail", {fail_result, timed_out_continue}, false, false, Outcome::Timeout},
      {"fail result", {none, fail_result}, false, false, Outcome::Fail},
      {"fail outcome with continue", {fail_outcome_continue}, false, false, Outcome::Fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JobResult> results(c.attempts.size());
    std::vector<const JobResult*> finals;
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      c.attempts[i](results[i]);
      finals.push_back(&results[i]);
    }
    std::optional<std::string> run_error;
    if (c.run_error) run_error = "Failed to create all-slots plugs: x";
    EXPECT_EQ(verdict(finals, run_error, c.stopping), c.expected);
  }
}

}  // namespace
}  // namespace zr::execution::orchestrator::stats
