/*
 * Checks how a finished attempt becomes an outcome and how that outcome becomes the run's next
 * step, mostly by walking tables of cases through the two functions. Small builders make jobs,
 * measurements, validators, `then` blocks and phases with fixed names, and the expected log lines
 * repeat those names word for word. The outcome tests feed a hand-built JobResult to
 * resolve_outcome(); the next-action tests pass the outcome in directly, so a fault in the first
 * function does not disturb the second group. The log tests put a capture sink in place before the
 * call and compare messages exactly.
 */
#include "execution/orchestrator/completion/outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log_capture.h"

namespace zr::execution::orchestrator::completion {
namespace {

using job::Job;
using job::JobResult;
using job::Outcome;
using job::PhaseResult;
using procedure::schema::PhaseDefinition;
using procedure::schema::PhaseNextAction;
using procedure::schema::StageScope;
using procedure::schema::ThenConfig;
using procedure::schema::ValidatorOutcome;
using procedure::schema::ValidatorSpec;

// Both targets are spelled out again here because the constants in outcome.cc sit in an unnamed
// namespace. A target changed there must be changed here too, or the log tests fail.
constexpr std::string_view kResolver = "zintrover_studio_lib::execution::orchestrator::completion::outcome_resolver";
constexpr std::string_view kNextAction = "zintrover_studio_lib::execution::orchestrator::completion::next_action";

// The phase name "Measure" is part of the expected log lines. The count is set after create(),
// which receives only the limit, so a case can start with its budget partly used, spent or
// exceeded: 2 of 3 may retry, 3 of 3 and 7 of 3 may not.
Job make_job(uint64_t retry_count, uint64_t retry_limit) {
  Job job = Job::create("A", "measure", "Measure", StageScope::Main, "m", "run", {}, {}, {}, 5000, retry_limit,
                        std::nullopt, {}, {});
  job.retry_count = retry_count;
  return job;
}

// The reading is a plain 1.5 unless the caller replaces it, so the measurement counts as one the
// phase did set. Passing nullopt for `validators` differs from passing an empty list:
// log_measurements() skips the measurement only in the first case.
measurements::Measurement measurement(std::string name, std::optional<std::vector<ValidatorSpec>> validators) {
  measurements::Measurement m;
  m.name = std::move(name);
  m.value = measurements::MeasurementValue::numeric(1.5);
  m.timestamp = "2026-01-01T00:00:00Z";
  m.validators = std::move(validators);
  return m;
}

// The verdict is handed in, not worked out from the reading: no limit value is set, so "==" with
// Fail simply means a validator that has already failed. Either argument may be absent, which the
// log shows as None.
ValidatorSpec validator(std::optional<std::string> op, std::optional<ValidatorOutcome> outcome) {
  ValidatorSpec v;
  v.operator_ = std::move(op);
  v.outcome = outcome;
  return v;
}

// The table rows fill these fields by position, so a field added or moved here means going through
// each row.
struct OutcomeCase {
  const char* name;
  std::optional<std::string> error;
  // Presence alone selects Timeout; the number itself is not compared in resolve_outcome().
  std::optional<uint64_t> timed_out_after;
  bool stopping;
  PhaseResult phase_result;
  uint64_t retry_count;
  // Adds a second measurement with a failed validator beside the passing one that each case gets.
  bool failing_measurement;
  Outcome outcome;
  // Expected separately from the outcome because the flag depends only on the requested retry and
  // the budget. With count 3, limit 3 and an error text, 3 < 3 is false, so the flag is set
  // although the error rule picks the outcome.
  bool retry_limit_exceeded;
};

// Retry limit 3 throughout: retry count 2 may retry, 3 may not.
const OutcomeCase kOutcomeCases[] = {
    {"error wins over stop", "Connection closed", std::nullopt, false, PhaseResult::Stop, 0, false, Outcome::Error,
     false},
    {"error wins over time-out and stopping", "boom", 5000, true, PhaseResult::Continue, 0, false, Outcome::Error,
     false},
    {"error with spent retry still flags it", "boom", std::nullopt, false, PhaseResult::Retry, 3, false,
     Outcome::Error, true},
    {"the word timeout in an error is an error", "Connection timeout: timed out", std::nullopt, false,
     PhaseResult::Continue, 0, false, Outcome::Error, false},
    {"time-out", std::nullopt, 5000, false, PhaseResult::Continue, 0, false, Outcome::Timeout, false},
    {"time-out stays one while stopping", std::nullopt, 5000, true, PhaseResult::Continue, 0, false,
     Outcome::Timeout, false},
    {"stopping run turns continue into stop", std::nullopt, std::nullopt, true, PhaseResult::Continue, 0, false,
     Outcome::Stop, false},
    {"stopping run wins over retry", std::nullopt, std::nullopt, true, PhaseResult::Retry, 0, false, Outcome::Stop,
     false},
    {"stopping run, spent retry still flagged", std::nullopt, std::nullopt, true, PhaseResult::Retry, 3, false,
     Outcome::Stop, true},
    {"stopping run, failing measurement fails", std::nullopt, std::nullopt, true, PhaseResult::Continue, 0, true,
     Outcome::Fail, false},
    {"stopping run, retry with failing measurement fails", std::nullopt, std::nullopt, true, PhaseResult::Retry, 0,
     true, Outcome::Fail, false},
    {"stopping run, explicit stop with failing measurement", std::nullopt, std::nullopt, true, PhaseResult::Stop, 0,
     true, Outcome::Stop, false},
    {"stop despite failing measurement", std::nullopt, std::nullopt, false, PhaseResult::Stop, 0, true,
     Outcome::Stop, false},
    {"retry within budget despite failing measurement", std::nullopt, std::nullopt, false, PhaseResult::Retry, 2,
     true, Outcome::Retry, false},
    {"retry with budget spent fails", std::nullopt, std::nullopt, false, PhaseResult::Retry, 3, false,
     Outcome::Fail, true},
    {"retry beyond budget fails", std::nullopt, std::nullopt, false, PhaseResult::Retry, 7, false, Outcome::Fail,
     true},
    {"continue with failing measurement fails", std::nullopt, std::nullopt, false, PhaseResult::Continue, 0, true,
     Outcome::Fail, false},
    {"skip with failing measurement fails", std::nullopt, std::nullopt, false, PhaseResult::Skip, 0, true,
     Outcome::Fail, false},
    {"skip", std::nullopt, std::nullopt, false, PhaseResult::Skip, 0, false, Outcome::Skip, false},
    {"fail", std::nullopt, std::nullopt, false, PhaseResult::Fail, 0, false, Outcome::Fail, false},
    {"continue passes", std::nullopt, std::nullopt, false, PhaseResult::Continue, 3, false, Outcome::Pass, false},
};

// Rows that satisfy several rules at once pin the order of the if-chain. A stopping run with a
// requested retry and a failed validator, for example, reaches the `stopping` branch before the
// retry branch and gives Fail, whereas the same attempt in a run that goes on gives Retry.
TEST(ResolveOutcome, FirstMatchingRuleDecides) {
  for (const OutcomeCase& c : kOutcomeCases) {
    SCOPED_TRACE(c.name);
    JobResult r;
    r.error = c.error;
    r.timed_out_after = c.timed_out_after;
    r.phase_result = c.phase_result;
    // A passing validator never fails an attempt.
    r.measurements.push_back(measurement("ok", std::vector{validator("<", ValidatorOutcome::Pass)}));
    if (c.failing_measurement)
      r.measurements.push_back(measurement("bad", std::vector{validator("==", ValidatorOutcome::Fail)}));
    // Comparing the whole struct checks the outcome and the retry flag together.
    EXPECT_EQ(resolve_outcome(r, make_job(c.retry_count, 3), c.stopping),
              (ResolvedOutcome{c.outcome, c.retry_limit_exceeded}));
  }
}

// A declared limit never measured, and a limit that could not judge the
// reading the phase set (a validator UNSET), fail an attempt that would
// otherwise pass, or that ran to its end while the run stops; every other
// outcome stays, and a prompt closed before the operator answered is a
// stop.
TEST(ResolveOutcome, ALimitNeverMeasuredOrUnjudgedFailsOnlyWhatWouldPass) {
  // Each row holds two expectations for the same attempt: one with its limits in order and one
  // with a limit that gave no verdict. They differ just for "continue" (Pass becomes Fail) and
  // "stopping run" (Stop becomes Fail).
  struct Case {
    const char* name;
    PhaseResult phase_result;
    std::optional<std::string> error;
    std::optional<uint64_t> timed_out_after;
    bool stopping;
    bool prompt_closed;
    // Used for both the unjudged and the unmeasured check, which must lead to the same outcome.
    Outcome with_unmeasured;
    Outcome without;
  } cases[] = {
      {"continue", PhaseResult::Continue, std::nullopt, std::nullopt, false, false, Outcome::Fail, Outcome::Pass},
      {"skip", PhaseResult::Skip, std::nullopt, std::nullopt, false, false, Outcome::Skip, Outcome::Skip},
      {"stop", PhaseResult::Stop, std::nullopt, std::nullopt, false, false, Outcome::Stop, Outcome::Stop},
      {"retry", PhaseResult::Retry, std::nullopt, std::nullopt, false, false, Outcome::Retry, Outcome::Retry},
      {"fail", PhaseResult::Fail, std::nullopt, std::nullopt, false, false, Outcome::Fail, Outcome::Fail},
      {"error", PhaseResult::Continue, "boom", std::nullopt, false, false, Outcome::Error, Outcome::Error},
      {"time-out", PhaseResult::Continue, std::nullopt, 400, false, false, Outcome::Timeout, Outcome::Timeout},
      {"stopping run", PhaseResult::Continue, std::nullopt, std::nullopt, true, false, Outcome::Fail, Outcome::Stop},
      {"prompt closed", PhaseResult::Continue, std::nullopt, std::nullopt, false, true, Outcome::Stop, Outcome::Stop},
      {"prompt closed by the stop", PhaseResult::Continue, std::nullopt, std::nullopt, true, true, Outcome::Stop,
       Outcome::Stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One result is changed step by step through three checks, so their order matters: first no
    // measurements, then a reading whose validator is UNSET, then the same measurement listed as
    // never set.
    JobResult r;
    r.phase_result = c.phase_result;
    r.error = c.error;
    r.timed_out_after = c.timed_out_after;
    r.prompt_closed = c.prompt_closed;
    EXPECT_EQ(resolve_outcome(r, make_job(0, 3), c.stopping).outcome, c.without);
    r.measurements.push_back(measurement("v", std::vector{validator("<", ValidatorOutcome::Unset)}));
    // A text reading replaces the numeric one: it is present, yet the "<" validator stays UNSET.
    // With `unmeasured` still empty, only the unjudged rule can turn Pass into Fail here.
    r.measurements.back().value = measurements::MeasurementValue::string("3.3");
    EXPECT_EQ(resolve_outcome(r, make_job(0, 3), c.stopping).outcome, c.with_unmeasured) << "unjudged";
    r.unmeasured = {"v"};
    // A null value together with the name in `unmeasured` describes a limit the phase never set,
    // so this step exercises the other rule.
    r.measurements.back().value = measurements::MeasurementValue::null();
    // The streamed word tells the two checks apart, as they share the case name and the expected
    // value.
    EXPECT_EQ(resolve_outcome(r, make_job(0, 3), c.stopping).outcome, c.with_unmeasured) << "unmeasured";
  }
}

// A default result has nothing to fail on and falls through the whole if-chain to Pass, with the
// retry flag clear.
TEST(ResolveOutcome, NoMeasurementsPass) {
  EXPECT_EQ(resolve_outcome(JobResult{}, make_job(0, 3), false), (ResolvedOutcome{Outcome::Pass, false}));
}

// The three measurements cover the shapes the log has to show: validators with and without an
// operator, no validator list, and a validator without an outcome.
TEST(ResolveOutcome, LogsTheMeasurementsItJudges) {
  JobResult r;
  r.measurements.push_back(measurement("volts", std::vector{validator(">=", ValidatorOutcome::Pass),
                                                            validator(std::nullopt, ValidatorOutcome::Fail)}));
  // Counted in the "3 measurements" line but given no line of its own, because it has no validator
  // list.
  r.measurements.push_back(measurement("label", std::nullopt));
  r.measurements.push_back(measurement("amps", std::vector{validator("in", std::nullopt)}));
  ::zr::log::CaptureSink sink;
  EXPECT_EQ(resolve_outcome(r, make_job(0, 3), false).outcome, Outcome::Fail);
  std::vector<std::string> debug;
  for (const auto& rec : sink.records()) {
    // Checked before the level filter, so the warning must carry the resolver target too.
    EXPECT_EQ(rec.target, kResolver);
    if (rec.level == ::zr::log::Level::Debug) debug.push_back(rec.message);
  }
  // The order is part of the check: log_measurements() runs first, and the verdict line follows
  // it.
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "Phase 'Measure' has 3 measurements to validate",
                       "  Measurement 'volts': 2 validators",
                       "    Validator operator=Some(\">=\"), outcome=Some(PASS)",
                       "    Validator operator=None, outcome=Some(FAIL)",
                       "  Measurement 'amps': 1 validators",
                       "    Validator operator=Some(\"in\"), outcome=None",
                       "Phase 'Measure' measurements_pass = false",
                   }));
  // One warning and no more: the failed validator has already made the outcome Fail, and the later
  // warnings about unmeasured and unjudged limits are reached only from Pass.
  EXPECT_EQ(sink.messages(::zr::log::Level::Warn),
            std::vector<std::string>{"Phase 'Measure' measurements failed critical validation"});
}

TEST(ResolveOutcome, PassingMeasurementsWarnNothing) {
  JobResult r;
  r.measurements.push_back(measurement("volts", std::vector{validator("<", ValidatorOutcome::Pass)}));
  ::zr::log::CaptureSink sink;
  resolve_outcome(r, make_job(0, 3), false);
  EXPECT_TRUE(sink.messages(::zr::log::Level::Warn).empty());
  // The verdict line has to be the last debug line, so a debug line added after it in
  // resolve_outcome() breaks this check.
  EXPECT_EQ(sink.messages(::zr::log::Level::Debug).back(), "Phase 'Measure' measurements_pass = true");
}

struct NextActionCase {
  const char* name;
  Outcome outcome;
  // Matters only beside the outcome Retry, where determine_next_action() also asks that the phase
  // returned Retry.
  PhaseResult phase_result;
  // False passes a null phase, and then the `then` field of the row has no effect.
  bool has_phase;
  // nullopt is a phase without the block; ThenConfig{} is a block with no entry written. Both must
  // end at the defaults.
  std::optional<ThenConfig> then;
  bool stop_on_first_failure;
  PhaseNextAction next;
};

constexpr auto kContinue = PhaseNextAction::Continue;
constexpr auto kStop = PhaseNextAction::Stop;
constexpr auto kRetry = PhaseNextAction::Retry;

// A `then` block with the given entries; absent ones keep their default.
ThenConfig then_of(std::optional<PhaseNextAction> pass, std::optional<PhaseNextAction> fail,
                   std::optional<PhaseNextAction> error, std::optional<PhaseNextAction> timeout) {
  // The four parameters share one type, so swapped arguments still compile; the order is pass,
  // fail, error, timeout.
  ThenConfig t;
  t.pass = pass;
  t.fail = fail;
  t.error = error;
  t.timeout = timeout;
  return t;
}
constexpr std::nullopt_t kUnset = std::nullopt;

// These two serve rows where the block must be ignored: each is paired with an outcome whose right
// answer is the opposite or a retry, so a wrong lookup shows. They stand above the table because
// its rows copy them during start-up, and objects in one source file are initialized in order of
// definition.
const ThenConfig kAllContinue = then_of(kContinue, kContinue, kContinue, kContinue);
const ThenConfig kAllStop = then_of(kStop, kStop, kStop, kStop);

// In the row "other entries leave fail at its default", pass, error and timeout are written but
// fail is not, so configured_action() returns nothing and default_action() gives Stop because the
// flag is true.
const NextActionCase kNextActionCases[] = {
    // Stop and a requested retry come before any lookup.
    {"stop outcome stops", Outcome::Stop, PhaseResult::Continue, true, kAllContinue, false, kStop},
    {"stop outcome without phase", Outcome::Stop, PhaseResult::Stop, false, std::nullopt, false, kStop},
    {"requested retry retries", Outcome::Retry, PhaseResult::Retry, true, kAllStop, true, kRetry},
    {"requested retry without phase", Outcome::Retry, PhaseResult::Retry, false, std::nullopt, true, kRetry},
    // No phase definition.
    {"no phase: error", Outcome::Error, PhaseResult::Continue, false, std::nullopt, false, kStop},
    {"no phase: timeout", Outcome::Timeout, PhaseResult::Continue, false, std::nullopt, false, kStop},
    {"no phase: pass", Outcome::Pass, PhaseResult::Continue, false, std::nullopt, true, kContinue},
    {"no phase: skip", Outcome::Skip, PhaseResult::Skip, false, std::nullopt, true, kContinue},
    {"no phase: fail, stop on first failure", Outcome::Fail, PhaseResult::Fail, false, std::nullopt, true, kStop},
    {"no phase: fail, continue", Outcome::Fail, PhaseResult::Fail, false, std::nullopt, false, kContinue},
    // Phase without `then`: the defaults.
    {"default: pass", Outcome::Pass, PhaseResult::Continue, true, std::nullopt, true, kContinue},
    {"default: fail, stop on first failure", Outcome::Fail, PhaseResult::Fail, true, std::nullopt, true, kStop},
    {"default: fail, continue", Outcome::Fail, PhaseResult::Fail, true, std::nullopt, false, kContinue},
    {"default: error", Outcome::Error, PhaseResult::Continue, true, std::nullopt, false, kStop},
    {"default: timeout", Outcome::Timeout, PhaseResult::Continue, true, std::nullopt, false, kStop},
    {"default: skip", Outcome::Skip, PhaseResult::Skip, true, std::nullopt, true, kContinue},
    {"empty then keeps the defaults", Outcome::Fail, PhaseResult::Fail, true, ThenConfig{}, true, kStop},
    // Configured entries win, also over stop-on-first-failure.
    {"then.pass stop", Outcome::Pass, PhaseResult::Continue, true, then_of(kStop, kUnset, kUnset, kUnset), false, kStop},
    {"then.fail continue over the rule", Outcome::Fail, PhaseResult::Fail, true, then_of(kUnset, kContinue, kUnset, kUnset),
     true, kContinue},
    {"then.fail stop over the rule", Outcome::Fail, PhaseResult::Fail, true, then_of(kUnset, kStop, kUnset, kUnset), false,
     kStop},
    {"then.fail retry", Outcome::Fail, PhaseResult::Fail, true, then_of(kUnset, kRetry, kUnset, kUnset), true, kRetry},
    {"then.error continue", Outcome::Error, PhaseResult::Continue, true, then_of(kUnset, kUnset, kContinue, kUnset), false,
     kContinue},
    {"then.timeout retry", Outcome::Timeout, PhaseResult::Continue, true, then_of(kUnset, kUnset, kUnset, kRetry), false,
     kRetry},
    {"other entries leave fail at its default", Outcome::Fail, PhaseResult::Fail, true,
     then_of(kStop, kUnset, kContinue, kContinue), true, kStop},
    {"skip ignores then", Outcome::Skip, PhaseResult::Skip, true, kAllStop, true, kContinue},
};

PhaseDefinition make_phase(std::optional<ThenConfig> then) {
  PhaseDefinition p;
  p.key = "measure";
  p.name = "Measure";
  p.then = std::move(then);
  return p;
}

TEST(DetermineNextAction, FirstMatchingRuleDecides) {
  for (const NextActionCase& c : kNextActionCases) {
    SCOPED_TRACE(c.name);
    JobResult r;
    r.phase_result = c.phase_result;
    // Built even when the row wants no phase; it lives until the end of the iteration, so its
    // address stays valid during the call.
    const PhaseDefinition phase = make_phase(c.then);
    EXPECT_EQ(determine_next_action(r, c.outcome, c.has_phase ? &phase : nullptr, c.stop_on_first_failure), c.next);
  }
}

// Returns the messages of one call in order. The result is a default one, so the outcome Retry,
// which also depends on the phase result, does not suit this helper.
std::vector<std::string> next_action_lines(Outcome outcome, const PhaseDefinition* phase, bool stop_on_first_failure) {
  ::zr::log::CaptureSink sink;
  determine_next_action(JobResult{}, outcome, phase, stop_on_first_failure);
  std::vector<std::string> lines;
  for (const auto& rec : sink.records()) {
    // EXPECT_ macros work in a function that returns a value; the fatal ASSERT_ ones need a void
    // function.
    EXPECT_EQ(rec.level, ::zr::log::Level::Debug);
    EXPECT_EQ(rec.target, kNextAction);
    lines.push_back(rec.message);
  }
  return lines;
}

TEST(DetermineNextAction, LogsWhereTheActionCameFrom) {
  const PhaseDefinition configured = make_phase(then_of(kUnset, kUnset, kUnset, kRetry));
  const PhaseDefinition plain = make_phase(std::nullopt);
  EXPECT_EQ(next_action_lines(Outcome::Timeout, &configured, true),
            std::vector<std::string>{"Phase 'Measure': Using configured then.Timeout: Retry"});
  // The same phase names only a timeout action, so Fail falls back to its default, and that is
  // Continue because the flag is false.
  EXPECT_EQ(next_action_lines(Outcome::Fail, &configured, false),
            std::vector<std::string>{"Phase 'Measure': Using default for Fail: Continue (stop_on_first_failure=false)"});
  EXPECT_EQ(next_action_lines(Outcome::Skip, &plain, true),
            std::vector<std::string>{"Phase 'Measure': Using default for Skip: Continue (stop_on_first_failure=true)"});
  // Both return before a log statement is reached: a null phase has no name to print, and Stop is
  // answered ahead of the lookup even though a phase is given.
  EXPECT_TRUE(next_action_lines(Outcome::Timeout, nullptr, true).empty());
  EXPECT_TRUE(next_action_lines(Outcome::Stop, &plain, true).empty());
}

}  // namespace
}  // namespace zr::execution::orchestrator::completion
