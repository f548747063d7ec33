// The verdict rule of a run or a slot.
#include "execution/job/verdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zr::execution::job {
namespace {

using procedure::schema::PhaseNextAction;

// Each row applies its edits to default JobResults, passes them to verdict() as final attempts and
// compares the outcome. Rows that meet several rules at once pin the order in which the rules are
// tested; the others show that a single field is enough to trigger its rule.
TEST(Verdict, FirstRuleThatAppliesWins) {
  using Edit = std::function<void(JobResult&)>;
  const Edit none = [](JobResult&) {};
  const Edit error = [](JobResult& r) { r.error = "x"; };
  // Leaves outcome and next_action at their defaults, so the Timeout verdict has to come from
  // timed_out_after alone.
  const Edit timed_out = [](JobResult& r) { r.timed_out_after = 1000; };
  // Going on after a time-out must not hide it: next_action Continue matches no rule, and
  // timed_out_after still decides.
  const Edit timed_out_continue = [](JobResult& r) {
    r.timed_out_after = 1000;
    r.next_action = PhaseNextAction::Continue;
  };
  // Meets the timeout rule and the next-action stop rule together. Timeout is tested first, so it
  // wins, even when `stopping` is set as well.
  const Edit timed_out_stop = [](JobResult& r) {
    r.timed_out_after = 1000;
    r.outcome = Outcome::Timeout;
    r.next_action = PhaseNextAction::Stop;
  };
  const Edit stop_result = [](JobResult& r) { r.phase_result = PhaseResult::Stop; };
  const Edit stop_result_continue = [](JobResult& r) {
    r.phase_result = PhaseResult::Stop;
    r.next_action = PhaseNextAction::Continue;
  };
  const Edit next_stop = [](JobResult& r) { r.next_action = PhaseNextAction::Stop; };
  const Edit fail_result = [](JobResult& r) { r.phase_result = PhaseResult::Fail; };
  // Only the outcome says fail here, which exercises the second half of the fail condition;
  // fail_result exercises the first half.
  const Edit fail_outcome_continue = [](JobResult& r) {
    r.outcome = Outcome::Fail;
    r.next_action = PhaseNextAction::Continue;
  };
  // A board outside its limits on a procedure that stops at the first
  // failure: the attempt that stopped the run.
  const Edit limits_failed_stop = [](JobResult& r) {
    // The fail rule matches on this field before next_action is looked at, so the row expects Fail
    // and not Stop.
    r.outcome = Outcome::Fail;
    r.next_action = PhaseNextAction::Stop;
  };
  const Edit fail_result_stop = [](JobResult& r) {
    r.phase_result = PhaseResult::Fail;
    r.outcome = Outcome::Fail;
    r.next_action = PhaseNextAction::Stop;
  };
  // Stands for a phase that returned SKIP itself: no rule matches, and the verdict falls through
  // to Pass.
  const Edit skip = [](JobResult& r) {
    r.phase_result = PhaseResult::Skip;
    r.outcome = Outcome::Skip;
  };
  // Differs from `skip` only in cancelled_by_run, the field that turns the verdict from Pass into
  // Stop.
  const Edit cancelled = [](JobResult& r) {
    r.phase_result = PhaseResult::Skip;
    r.outcome = Outcome::Skip;
    r.cancelled_by_run = true;
  };
  // No rule looks for Retry in any of these three fields, so such an attempt counts as a pass.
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
  // For example, {fail_result_stop, cancelled} meets the fail rule through its first attempt and
  // the last stop rule through both; fail is tested earlier, so the row expects Fail.
  const Case cases[] = {
      {"no attempts", {}, false, false, Outcome::Pass},
      {"no attempts, run error", {}, true, false, Outcome::Error},
      {"no attempts, stopping", {}, false, true, Outcome::Stop},
      {"passes", {none, none}, false, false, Outcome::Pass},
      {"skip and retry count as pass", {skip, retry}, false, false, Outcome::Pass},
      {"error beats stopping", {none, error}, false, true, Outcome::Error},
      {"run error beats all", {fail_result}, true, true, Outcome::Error},
      {"error beats fail", {fail_result, error}, false, false, Outcome::Error},
      {"limits failed, run stopped by it", {limits_failed_stop}, false, false, Outcome::Fail},
      {"fail result, run stopped by it", {fail_result_stop, cancelled}, false, false, Outcome::Fail},
      {"fail beats stopping", {fail_result}, false, true, Outcome::Fail},
      {"fail beats timeout", {fail_result, timed_out_continue}, false, false, Outcome::Fail},
      {"fail result", {none, fail_result}, false, false, Outcome::Fail},
      {"fail outcome with continue", {fail_outcome_continue}, false, false, Outcome::Fail},
      {"time-out, no next action yet", {timed_out}, false, false, Outcome::Timeout},
      {"time-out with continue", {timed_out_continue}, false, false, Outcome::Timeout},
      {"time-out that stopped the run", {timed_out_stop, cancelled}, false, false, Outcome::Timeout},
      {"timeout beats stopping", {timed_out_stop}, false, true, Outcome::Timeout},
      {"stopping", {none}, false, true, Outcome::Stop},
      {"stop result, no next action", {stop_result}, false, false, Outcome::Stop},
      {"stop result with continue", {stop_result_continue}, false, false, Outcome::Stop},
      {"next action stop", {next_stop}, false, false, Outcome::Stop},
      {"cancelled by the run", {none, cancelled}, false, false, Outcome::Stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized once, before any address is taken: `finals` points into this vector, and growing it
    // later would leave those pointers dangling.
    std::vector<JobResult> results(c.attempts.size());
    std::vector<const JobResult*> finals;
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      c.attempts[i](results[i]);
      finals.push_back(&results[i]);
    }
    std::optional<std::string> run_error;
    // verdict() tests only whether a run error is present, so the wording has no effect on the
    // result.
    if (c.run_error) run_error = "Failed to create all-slots plugs: x";
    EXPECT_EQ(verdict(finals, run_error, c.stopping), c.expected);
  }
}

}  // namespace
}  // namespace zr::execution::job
