/*
 * Checks the helpers of the command-line run without starting a worker. Procedures parsed from
 * inline YAML feed the slot and unit functions, while hand-filled run states feed the job
 * counters. Those counter tests keep adding attempts to one state, so each expectation depends on
 * all entries added before it. The last test reads the example procedures from the source tree.
 */
#include "cli/command_line_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/uuid.h"
#include "execution/job/outcome.h"
#include "procedure/loader/loader.h"

namespace zr::cli {
namespace {

using procedure::schema::ProcedureDefinition;

// Goes through the YAML reader and the model conversion instead of filling a struct, so keys
// derived from names or labels are the ones a procedure file would get.
ProcedureDefinition parse(std::string_view yaml) {
  auto y = procedure::schema::read_procedure_yaml(yaml);
  EXPECT_TRUE(y.has_value()) << (y ? "" : y.error());
  return ProcedureDefinition::from(std::move(*y));
}

TEST(ProcedureDirectory, ParentOrCurrentDirectory) {
  EXPECT_EQ(procedure_directory("procedure.yaml"), ".");
  EXPECT_EQ(procedure_directory("examples/hello/procedure.yaml"), "examples/hello");
  EXPECT_EQ(procedure_directory("/p/procedure.yaml"), "/p");
}

TEST(CliSlotKeys, KeysInFileOrderElseSlot1) {
  EXPECT_EQ(cli_slot_keys(parse("name: a\nversion: '1'\n")), std::vector<std::string>{"SLOT_1"});
  // An execution section without slots falls back to the same key as no section at all.
  EXPECT_EQ(cli_slot_keys(parse("name: a\nversion: '1'\nexecution: {workers: 2}\n")),
            std::vector<std::string>{"SLOT_1"});
  // The first slot has no key and gets one from its name, "Right Bay" to "right_bay"; the second
  // keeps its written key although its name differs.
  EXPECT_EQ(cli_slot_keys(parse("name: a\nversion: '1'\nexecution:\n  slots:\n    - {name: Right Bay}\n"
                                "    - {key: left, name: Left Bay}\n")),
            (std::vector<std::string>{"right_bay", "left"}));
}

TEST(HasBlankSlotKey, EmptyOrWhiteSpaceOnly) {
  EXPECT_FALSE(has_blank_slot_key({"a", "b"}));
  EXPECT_TRUE(has_blank_slot_key({"a", ""}));
  EXPECT_TRUE(has_blank_slot_key({" \t"}));
  // The ideographic space takes several bytes in UTF-8, so a check of single ASCII characters
  // would miss it.
  EXPECT_TRUE(has_blank_slot_key({"\u3000"}));
}

TEST(CliUnitInfo, DefaultsOfTheUnitFields) {
  execution::types::UnitInfo none = cli_unit_info(parse("name: a\nversion: '1'\n"));
  execution::types::UnitInfo active;
  active.status = "active";
  // Comparing whole units also proves that the absent fields, sub_units among them, stay unset.
  EXPECT_EQ(none, active);

  // A placeholder is no default, so part_number stays unset, while the empty batch default is
  // kept. "Main Board" yields the key main_board, which the third entry also names: its MB-2
  // replaces MB-1, and three entries end as two.
  execution::types::UnitInfo unit = cli_unit_info(parse(
      "name: a\nversion: '1'\nunit:\n"
      "  serial_number: {default_value: SN-1}\n"
      "  part_number: {placeholder: P}\n"
      "  batch_number: {default_value: ''}\n"
      "  sub_units:\n"
      "    - {label: Main Board, serial_number: {default_value: MB-1}}\n"
      "    - {label: Battery}\n"
      "    - {label: Other, key: main_board, serial_number: {default_value: MB-2}}\n"));
  EXPECT_EQ(unit.serial_number, "SN-1");
  EXPECT_EQ(unit.part_number, std::nullopt);
  EXPECT_EQ(unit.revision_number, std::nullopt);
  EXPECT_EQ(unit.batch_number, "");
  EXPECT_EQ(unit.sub_units, (std::map<std::string, std::string>{{"main_board", "MB-2"}, {"battery", ""}}));
  EXPECT_EQ(unit.status, "active");
}

// "passed" counts the jobs whose final attempt passed: a retried job once,
// a cancelled or skipped job and a failed one not at all.
TEST(PassedJobs, FinalAttemptsThatPassed) {
  using execution::job::Outcome;
  execution::orchestrator::SharedRunState run(0);
  // Stores the job info and the result under one fresh id, which is how the two maps are paired.
  // Attempts of one job share key and slot and differ in their retry number.
  auto add = [&](std::string key, std::optional<std::string> slot, uint64_t retry, Outcome outcome) {
    const Uuid id = new_uuid_v4();
    execution::state::JobInfo info;
    info.phase_key = std::move(key);
    info.slot_id = std::move(slot);
    info.retry_count = retry;
    run.value.job_info.emplace(id, info);
    execution::job::JobResult r;
    r.retry_count = retry;
    r.outcome = outcome;
    run.value.results.emplace(id, r);
  };
  EXPECT_EQ(passed_jobs(run), 0u);
  add("a", "S1", 0, Outcome::Pass);
  add("a", "S2", 0, Outcome::Pass);
  add("retried", "S1", 0, Outcome::Retry);
  add("retried", "S1", 1, Outcome::Pass);
  add("cancelled", "S1", 0, Outcome::Skip);
  add("failed", "S1", 0, Outcome::Fail);
  add("shared", std::nullopt, 0, Outcome::Pass);
  // Four: "a" on S1, "a" on S2, the second attempt of "retried", and "shared", which has no slot.
  // The same phase on two slots counts as two jobs.
  EXPECT_EQ(passed_jobs(run), 4u);
}

// "failed" counts every attempt that errored, timed out or returned STOP or
// FAIL, and every final attempt outside its limits (outcome fail, the phase
// result CONTINUE); a limit failure that a retry then passed is not one.
TEST(FailedJobs, FailedAttemptsAndFinalLimitFailures) {
  using execution::job::Outcome;
  using execution::job::PhaseResult;
  execution::orchestrator::SharedRunState run(0);
  // `edit` changes the result before it is stored, which lets a case set an error or a time-out
  // that the other parameters do not cover.
  auto add = [&](std::string key, uint64_t retry, Outcome outcome, PhaseResult phase_result, auto edit) {
    const Uuid id = new_uuid_v4();
    execution::state::JobInfo info;
    info.phase_key = std::move(key);
    info.slot_id = "S1";
    info.retry_count = retry;
    run.value.job_info.emplace(id, info);
    execution::job::JobResult r;
    r.retry_count = retry;
    r.outcome = outcome;
    r.phase_result = phase_result;
    edit(r);
    run.value.results.emplace(id, r);
  };
  auto plain = [](execution::job::JobResult&) {};
  EXPECT_EQ(failed_jobs(run), 0u);
  add("a", 0, Outcome::Pass, PhaseResult::Continue, plain);
  add("b", 0, Outcome::Skip, PhaseResult::Skip, plain);
  add("settles", 0, Outcome::Fail, PhaseResult::Continue, plain);  // retried, then passed
  add("settles", 1, Outcome::Pass, PhaseResult::Continue, plain);
  // Still 0: a skip is no failure, and the limit failure of "settles" is not its final attempt.
  EXPECT_EQ(failed_jobs(run), 0u);
  add("limits", 0, Outcome::Fail, PhaseResult::Continue, plain);  // outside its limits
  EXPECT_EQ(failed_jobs(run), 1u);
  add("fails", 0, Outcome::Fail, PhaseResult::Fail, plain);
  add("errs", 0, Outcome::Error, PhaseResult::Continue, [](execution::job::JobResult& r) { r.error = "x"; });
  // Unlike the limit failure of "settles", the error of the first attempt keeps counting after
  // this pass.
  add("errs", 1, Outcome::Pass, PhaseResult::Continue, plain);
  add("slow", 0, Outcome::Timeout, PhaseResult::Continue, [](execution::job::JobResult& r) { r.timed_out_after = 400; });
  add("halts", 0, Outcome::Stop, PhaseResult::Stop, plain);
  // Five: "limits" from before, then "fails", the first attempt of "errs", "slow" and "halts".
  EXPECT_EQ(failed_jobs(run), 5u);
}

TEST(ResultLine, StatusWordAndCounts) {
  execution::events::ExecutionStats s;
  // Fresh statistics hold no failed job and no verdict, so even a run without jobs reads as
  // passed.
  EXPECT_EQ(result_line(s, 0, 0), "Result: PASSED (0 passed, 0 failed)");
  EXPECT_EQ(result_line(s, 5, 0), "Result: PASSED (5 passed, 0 failed)");
  // The statistics are still clean here; the `failed` argument alone changes the word.
  EXPECT_EQ(result_line(s, 5, 1), "Result: FAILED (5 passed, 1 failed)");
  s.failed_jobs = 2;
  EXPECT_EQ(result_line(s, 3, 2), "Result: FAILED (3 passed, 2 failed)");
}

TEST(ReportWritersError, NamesTheFolder) {
  EXPECT_EQ(report_writers_error("/p", "Failed to create reports directory: Permission denied"),
            "Failed to create report directory /p/reports: Permission denied");
  EXPECT_EQ(report_writers_error("/p", "Failed to create report directory: Not a directory"),
            "Failed to create report directory /p/reports: Not a directory");
  // Without a known prefix the text comes back as it was, with no folder added.
  EXPECT_EQ(report_writers_error("/p", "Invalid procedure path"), "Invalid procedure path");
}

TEST(RunFailed, FailedJobsOrAVerdictOtherThanPass) {
  using execution::job::Outcome;
  execution::events::ExecutionStats s;
  s.completed_jobs = 2;
  // No verdict is set yet, so this covers the case where the job count alone decides.
  EXPECT_FALSE(run_failed(s));
  s.run_outcome = Outcome::Pass;
  EXPECT_FALSE(run_failed(s));
  // A verdict other than pass fails the run, whatever the counts say.
  for (Outcome o : {Outcome::Fail, Outcome::Error, Outcome::Stop, Outcome::Timeout}) {
    s.run_outcome = o;
    EXPECT_TRUE(run_failed(s));
    // The word comes from the verdict even though the printed count of failures is 0.
    EXPECT_EQ(result_line(s, 2, 0), "Result: FAILED (2 passed, 0 failed)");
  }
}

TEST(InterruptExitStatus, SignalPlus128) {
  // 2 and 15 are the POSIX numbers of SIGINT and SIGTERM.
  EXPECT_EQ(interrupt_exit_status(2), 130);
  EXPECT_EQ(interrupt_exit_status(15), 143);
}

// Every example procedure loads with the strict loader.
TEST(Examples, LoadStrictly) {
  // Built from the source directory fixed at compile time, so the test does not depend on where it
  // is started.
  const std::filesystem::path examples = std::filesystem::path(ZR_SOURCE_DIR) / "examples";
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (!entry.is_directory()) continue;
    const auto file = entry.path() / "procedure.yaml";
    // A folder lacking a required file ends the test at once, whereas a procedure that fails to
    // load is recorded and the loop goes on to the next example.
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    ASSERT_TRUE(std::filesystem::exists(entry.path() / "pyproject.toml")) << entry.path();
    auto loaded = procedure::loader::load_procedure_definition(file);
    EXPECT_TRUE(loaded.has_value()) << file << ": " << (loaded ? "" : loaded.error());
    ++found;
  }
  // Keeps the test from passing on an empty or misplaced folder, where the loop would check
  // nothing.
  EXPECT_GE(found, 3);
}

}  // namespace
}  // namespace zr::cli
