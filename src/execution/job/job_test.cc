/*
 * Pins down how jobs are keyed, built, linked to their dependencies and retried. Most tests build
 * a Python job through python_job() and vary only the slot, dependencies, index or retry settings,
 * while shell jobs are built directly. The dependency tests hand in a JobIndex filled by hand,
 * because Job::create takes the index as const and does not add the new job to it.
 */
#include "execution/job/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::execution::job {
namespace {

using procedure::schema::StageScope;

// Builds the same Python phase each time, with a 5000 ms time-out and two plugs, so a test's
// arguments show the only inputs that matter to it. Absent retry settings are passed on as absent,
// which leaves the default limit to Job::create.
Job python_job(std::optional<std::string> slot, std::vector<std::string> depends_on, const JobIndex& index,
               std::optional<uint64_t> retry_limit = std::nullopt, std::optional<uint64_t> retry_delay = std::nullopt) {
  return Job::create(std::move(slot), "measure", "Measure", StageScope::Main, "phases.measure", "run", depends_on,
                     {"dmm", "psu"}, {}, 5000, retry_limit, retry_delay, index, {});
}

TEST(JobIndexKey, SlotAndShared) {
  EXPECT_EQ(job_index_key(std::string("A"), "boot"), "A:boot");
  EXPECT_EQ(job_index_key(std::nullopt, "boot"), "SHARED:boot");
  EXPECT_EQ(job_index_key(std::string(""), "boot"), ":boot");
}

TEST(Job, CreateSetsDefaults) {
  procedure::schema::MeasurementSpec spec;
  spec.name = "voltage";
  features::operator_ui::UiConfig ui;
  ui.requires_input = true;
  // The three absent values are the time-out, the retry limit and the retry delay. Only the limit
  // gets a default, 3; the other two must stay absent.
  Job job = Job::create(std::string("A"), "measure", "Measure", StageScope::SetupEach, "phases.measure", "run", {},
                        {"dmm"}, ui, std::nullopt, std::nullopt, std::nullopt, {}, {spec});
  EXPECT_FALSE(job.id.is_nil());
  EXPECT_EQ(job.id, job.root_job_id);
  EXPECT_EQ(job.slot_id, "A");
  EXPECT_EQ(job.phase_key, "measure");
  EXPECT_EQ(job.phase_name, "Measure");
  EXPECT_EQ(job.stage_scope, StageScope::SetupEach);
  EXPECT_EQ(job.runtime, JobRuntime::Python);
  EXPECT_EQ(job.python_module, "phases.measure");
  EXPECT_EQ(job.python_callable, "run");
  EXPECT_TRUE(job.dependencies.empty());
  EXPECT_EQ(job.available_plugs, std::vector<std::string>{"dmm"});
  EXPECT_EQ(job.ui_config, ui);
  EXPECT_FALSE(job.command || job.shell || job.working_directory || job.procedure_dir);
  ASSERT_EQ(job.measurements.size(), 1u);
  EXPECT_EQ(job.measurements[0].name, "voltage");
  EXPECT_FALSE(job.unit_info);
  EXPECT_TRUE(job.previous_results.empty());
  EXPECT_FALSE(job.timeout_ms);
  EXPECT_EQ(job.retry_count, 0u);
  EXPECT_EQ(job.retry_limit, 3u);
  EXPECT_FALSE(job.retry_delay_ms);

  // Every job gets its own id.
  Job other = python_job(std::string("A"), {}, {});
  EXPECT_NE(other.id, job.id);
  EXPECT_EQ(other.timeout_ms, 5000u);
}

TEST(Job, RetrySettings) {
  struct Case {
    std::optional<uint64_t> limit, delay;
    uint64_t want_limit;
    std::optional<uint64_t> want_delay;
  };
  // An absent limit becomes 3, while given limits pass through both below and above that default.
  // An absent delay stays absent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 3, std::nullopt},
      {1, std::nullopt, 1, std::nullopt},
      {10, 250, 10, 250},
  };
  for (const Case& c : cases) {
    Job job = python_job(std::nullopt, {}, {}, c.limit, c.delay);
    EXPECT_EQ(job.retry_limit, c.want_limit);
    EXPECT_EQ(job.retry_delay_ms, c.want_delay);
  }
}

TEST(Job, DependenciesResolveUnderTheJobsOwnKeyForm) {
  Uuid a_boot = new_uuid_v4(), b_boot = new_uuid_v4(), shared_init = new_uuid_v4(), a_init = new_uuid_v4();
  // The index has boot for slots A and B, init only as a shared job, and flash under the same root
  // id as A's boot.
  JobIndex index{{"A:boot", a_boot}, {"B:boot", b_boot}, {"SHARED:init", shared_init}, {"A:flash", a_boot}};

  // The keys are looked up as A:boot, A:init, A:missing, A:flash and A:boot again. Three of the
  // five hit, all with the same id, which the set keeps once.
  Job slot_job = python_job(std::string("A"), {"boot", "init", "missing", "flash", "boot"}, index);
  EXPECT_EQ(slot_job.dependencies, std::set<Uuid>{a_boot});  // "init" is only shared; two keys, one job

  // Without a slot the keys become SHARED:boot, which is not indexed, and SHARED:init, which is.
  Job shared_job = python_job(std::nullopt, {"boot", "init"}, index);
  EXPECT_EQ(shared_job.dependencies, std::set<Uuid>{shared_init});

  // With A:init indexed beside SHARED:init, the slot's job must take only its own a_init, not
  // both.
  index.emplace("A:init", a_init);
  Job both = python_job(std::string("A"), {"init", "boot"}, index);
  EXPECT_EQ(both.dependencies, (std::set<Uuid>{a_boot, a_init}));

  // Slot C has no entries, and the boot jobs of A and B must not serve in their place.
  Job other_slot = python_job(std::string("C"), {"boot"}, index);
  EXPECT_TRUE(other_slot.dependencies.empty());
}

TEST(Job, CreateShell) {
  Uuid dep = new_uuid_v4();
  // The numbers 1000, 2 and 500 are the time-out, the retry limit and the retry delay; being
  // distinct, they would reveal swapped arguments.
  Job job = Job::create_shell(std::string("A"), "flash", "Flash", StageScope::Main, "make flash", {"boot"}, {"psu"},
                              {}, 1000, 2, 500, JobIndex{{"A:boot", dep}}, std::string("bash"),
                              std::string("fw"), std::string("/work/proc"));
  EXPECT_EQ(job.runtime, JobRuntime::Shell);
  EXPECT_EQ(job.id, job.root_job_id);
  EXPECT_TRUE(job.python_module.empty());
  EXPECT_TRUE(job.python_callable.empty());
  EXPECT_TRUE(job.measurements.empty());
  EXPECT_EQ(job.command, "make flash");
  EXPECT_EQ(job.shell, "bash");
  EXPECT_EQ(job.working_directory, "fw");
  EXPECT_EQ(job.procedure_dir, "/work/proc");
  EXPECT_EQ(job.dependencies, std::set<Uuid>{dep});
  EXPECT_EQ(job.available_plugs, std::vector<std::string>{"psu"});
  EXPECT_EQ(job.timeout_ms, 1000u);
  EXPECT_EQ(job.retry_limit, 2u);
  EXPECT_EQ(job.retry_delay_ms, 500u);

  // The shell and working directory may be absent while the procedure directory is given; each is
  // passed on by itself.
  Job bare = Job::create_shell(std::nullopt, "x", "X", StageScope::TeardownAll, "true", {}, {}, {}, std::nullopt,
                               std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, std::string("/p"));
  EXPECT_FALSE(bare.shell);
  EXPECT_FALSE(bare.working_directory);
  EXPECT_EQ(bare.procedure_dir, "/p");
}

TEST(Job, RetryAttemptKeepsEverythingButIdAndCount) {
  Job first = python_job(std::string("A"), {}, {});
  first.unit_info = types::UnitInfo{"SN", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "active"};
  first.previous_results["boot"] = R"({"outcome":"pass"})";
  Job second = first.retry_attempt();
  Job third = second.retry_attempt();
  EXPECT_NE(second.id, first.id);
  EXPECT_NE(third.id, second.id);
  EXPECT_EQ(third.root_job_id, first.id);
  EXPECT_EQ(second.retry_count, 1u);
  EXPECT_EQ(third.retry_count, 2u);
  // Resetting the two fields a retry changes lets one whole-value comparison show that all others
  // survived two retries.
  third.id = first.id;
  third.retry_count = 0;
  EXPECT_EQ(third, first);
}

}  // namespace
}  // namespace zr::execution::job
