/*
 * Builds phases by hand, passes them to create_job_for_phase() and compares the returned job field
 * by field, with one test for each of the three runtimes. The helpers give a pair of plugs and a
 * bare phase, so a test sets just the sections it is about. Where log lines are checked, the
 * capture sink is created before the call, because the messages are written while the job is made.
 */
#include "execution/orchestrator/planning/job_for_phase.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/log_capture.h"

namespace zr::execution::orchestrator::planning {
namespace {

using job::JobRuntime;
using procedure::schema::PhaseDefinition;
using procedure::schema::PlugDefinition;
using procedure::schema::Scope;
using procedure::schema::StageScope;

// The two plugs differ in scope on purpose: both keys must reach available_plugs, since scope does
// not filter that list.
std::vector<PlugDefinition> plugs() {
  PlugDefinition dmm;
  dmm.key = "dmm";
  dmm.name = "Multimeter";
  dmm.scope = Scope::All;
  PlugDefinition psu;
  psu.key = "psu";
  psu.name = "Power supply";
  psu.scope = Scope::Each;
  return {dmm, psu};
}

// Neither python nor executable is set here, so a phase left like this becomes a Native job.
PhaseDefinition phase_named(std::string key) {
  PhaseDefinition p;
  p.key = key;
  p.name = "Phase " + key;
  return p;
}

TEST(CreateJobForPhase, PythonPhase) {
  ::zr::log::CaptureSink logs;
  PhaseDefinition p = phase_named("measure");
  p.python = procedure::schema::PythonSpec{"phases/measure.py:run_it"};
  procedure::schema::MeasurementSpec m;
  m.key = "v";
  m.name = "Voltage";
  p.measurements = {m};
  p.timeout = 2500;
  p.retry = procedure::schema::RetryConfig{2, 750};

  // Both entries are for "boot", with different ids, so the test can tell which one was chosen.
  // For slot A the slot's own entry wins over the shared one, and "missing" has no entry and
  // leaves no dependency.
  job::JobIndex index = {{"A:boot", new_uuid_v4()}, {"SHARED:boot", new_uuid_v4()}};
  job::Job job = create_job_for_phase(p, std::string("A"), StageScope::Main, {"boot", "missing"}, index, "/proc/dir",
                                      plugs());
  EXPECT_EQ(job.runtime, JobRuntime::Python);
  EXPECT_EQ(job.slot_id, "A");
  EXPECT_EQ(job.phase_key, "measure");
  EXPECT_EQ(job.phase_name, "Phase measure");
  EXPECT_EQ(job.stage_scope, StageScope::Main);
  EXPECT_EQ(job.python_module, "phases/measure.py");
  EXPECT_EQ(job.python_callable, "run_it");
  EXPECT_EQ(job.measurements, p.measurements);
  EXPECT_EQ(job.available_plugs, (std::vector<std::string>{"dmm", "psu"}));
  EXPECT_EQ(job.dependencies, std::set<Uuid>{index.at("A:boot")});
  EXPECT_EQ(job.timeout_ms, 2500u);
  EXPECT_EQ(job.retry_limit, 2u);
  EXPECT_EQ(job.retry_delay_ms, 750u);
  // The directory was passed in, but a Python job does not carry it.
  EXPECT_FALSE(job.procedure_dir);
  EXPECT_TRUE(job.ui_config.components.empty());
  EXPECT_FALSE(job.ui_config.requires_input);
  EXPECT_EQ(logs.messages(::zr::log::Level::Debug),
            std::vector<std::string>{
                R"(DEBUG: Creating job for phase 'Phase measure' with 2 available plugs: ["dmm", "psu"])"});
}

TEST(CreateJobForPhase, ShellPhaseKeepsTheProcedureDirectoryBytes) {
  PhaseDefinition p = phase_named("flash");
  p.executable = procedure::schema::ExecutableConfig{"make flash", std::string("bash"), std::string("fw")};
  procedure::schema::MeasurementSpec m;
  m.key = "v";
  // Set on the phase so that the empty list checked below proves a shell job leaves measurements
  // out.
  p.measurements = {m};
  // A folder name that is not UTF-8 stays the same folder.
  std::string dir = "/data/pr\xff" "fc";
  job::Job job = create_job_for_phase(p, std::nullopt, StageScope::SetupAll, {}, {}, dir, {});
  EXPECT_EQ(job.runtime, JobRuntime::Shell);
  EXPECT_EQ(job.command, "make flash");
  EXPECT_EQ(job.shell, "bash");
  EXPECT_EQ(job.working_directory, "fw");
  EXPECT_EQ(job.procedure_dir, dir);
  EXPECT_TRUE(job.python_module.empty() && job.python_callable.empty());
  EXPECT_TRUE(job.measurements.empty());
  EXPECT_TRUE(job.available_plugs.empty());
  // The phase has no retry section, so the limit falls back to the job's default and the delay
  // stays absent.
  EXPECT_EQ(job.retry_limit, job::kDefaultRetryLimit);
  EXPECT_FALSE(job.retry_delay_ms);
  EXPECT_FALSE(job.slot_id);
}

TEST(CreateJobForPhase, OperatorOnlyPhaseWithForm) {
  ::zr::log::CaptureSink logs;
  PhaseDefinition p = phase_named("confirm");
  procedure::schema::UIComponent a;
  a.key = "ok";
  procedure::schema::UIComponent b;
  b.key = "note";
  p.ui = procedure::schema::UIConfig{std::vector{a, b}, true};
  // A retry section may lack a delay: the limit of 1 is still taken over, and the delay stays
  // absent rather than becoming 0.
  p.retry = procedure::schema::RetryConfig{1, std::nullopt};
  job::Job job = create_job_for_phase(p, std::string("B"), StageScope::TeardownEach, {}, {}, "/d", plugs());
  EXPECT_EQ(job.runtime, JobRuntime::Native);
  EXPECT_EQ(job.ui_config.components.size(), 2u);
  EXPECT_EQ(job.ui_config.requires_input, true);
  EXPECT_EQ(job.retry_limit, 1u);
  EXPECT_FALSE(job.retry_delay_ms);
  EXPECT_FALSE(job.command);
  std::vector<std::string> debug = logs.messages(::zr::log::Level::Debug);
  // The whole list is compared, so order counts: the two form messages come before the plug
  // message, which the Python phase without a form logs as well.
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "Converting UI config with 2 components",
                       "🎨 Creating job for phase 'Phase confirm' with 2 UI components",
                       R"(DEBUG: Creating job for phase 'Phase confirm' with 2 available plugs: ["dmm", "psu"])"}));
}

}  // namespace
}  // namespace zr::execution::orchestrator::planning
