// Python phases through Worker::execute_job on the real worker program:
// measurements, attachments reaching the slot's report writer, logs, unit
// changes, interface updates, prompts answered, dismissed or abandoned, a
// crashed worker and cancelled calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "eventually.h"
#include "execution/worker/operator_phase.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "execution/worker/worker.h"
#include "features/operator_ui/channels.h"
#include "features/operator_ui/commands.h"
#include "procedure/schema/measurement.h"

namespace zr::execution::worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using features::operator_ui::ComponentType;
using features::operator_ui::UI_RESPONSE_CHANNELS;
using features::operator_ui::UiComponent;
using features::operator_ui::UiConfig;
using features::operator_ui::UiResponseValue;
using features::operator_ui::UiResponseValues;
using job::JobResult;
using job::PhaseResult;
using measurements::MeasurementValue;
using ::zr::log::Level;
using ::zr::runtime::Deadline;
using test_support::kSecret;
using test_support::member;
using test_support::python_job;
using test_support::wait_for_event;

constexpr const char* kRunId = "run-py";

UiConfig form(ComponentType type, std::optional<bool> requires_input = std::nullopt) {
  UiComponent c;
  c.key = "ok";
  c.type = type;
  c.is_input = features::operator_ui::is_input_kind(type);
  return UiConfig{{c}, requires_input};
}

std::vector<std::string> worker_messages(const ::zr::log::CaptureSink& sink, Level level) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.level == level && r.target == "zintrover_studio_lib::execution::worker::worker") out.push_back(r.message);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class PythonPhase : public test_support::WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    if (IsSkipped()) return;
    worker_ = std::make_unique<Worker>(6, procedure_dir().string(), kSecret);
    ASSERT_TRUE(worker_->start_with_python(python(), &app_));
  }
  void TearDown() override {
    if (worker_) worker_->shutdown();
    EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u) << "a prompt was left behind";
  }

  // Report writers of the run, started, one per slot.
  std::shared_ptr<reports::ReportWriters> writers(std::vector<std::string> slots) {
    auto w = std::make_shared<reports::ReportWriters>();
    procedure::schema::ProcedureDefinition procedure;
    procedure.name = "Demo";
    for (const std::string& slot : slots) {
      reports::ReportManager m = reports::ReportManager::create(procedure_dir() / "demo.yaml").value();
      EXPECT_TRUE(m.start_report("11112222-aaaa", kRunId, slot, procedure, std::nullopt));
      w->by_slot.emplace(slot, std::move(m));
    }
    return w;
  }

  // The contents of the attachments stored for `job` in `slot`, by name.
  std::map<std::string, std::string> attachments(const reports::ReportWriters& w, const std::string& slot,
                                                 const job::Job& job) {
    std::map<std::string, std::string> out;
    const reports::ReportManager& m = w.by_slot.at(slot);
    auto it = m.attachments().find(job.id);
    if (it == m.attachments().end()) return out;
    for (const std::string& file : it->second) {
      std::ifstream in(*m.current_report_dir() / file, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[file.substr(9)] = ss.str();  // without the "{8 hex}_" prefix
    }
    return out;
  }

  Result<JobResult> run(job::Job job, JobContext context = {}) {
    context.run_id = kRunId;
    return worker_->execute_job(std::move(job), context);
  }

  std::unique_ptr<Worker> worker_;
};

TEST_F(PythonPhase, AFullPhaseReachesTheResultTheReportWriterAndTheFrontEnd) {
  job::Job job = python_job("full");
  serde::Ctx c(doc::Format::Json);
  job.measurements = serde::read_list<procedure::schema::MeasurementSpec>(
                         c, doc::parse_json(R"([{"key": "v", "name": "V", "unit": "V",
                                                 "validators": [{"operator": "<", "expected_value": 5}]}])")
                                .value(),
                         procedure::schema::MeasurementSpec::read_json)
                         .value();
  types::UnitInfo unit;
  unit.serial_number = "SN0";
  unit.status = "active";
  job.unit_info = unit;
  auto w = writers({"A", "B"});
  ::zr::log::CaptureSink sink;
  Result<JobResult> r = run(job, {.app = &app_, .report_writers = w});
  ASSERT_TRUE(r) << r.error();

  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(r->phase_result, PhaseResult::Continue);
  ASSERT_EQ(r->measurements.size(), 2u);
  EXPECT_EQ(r->measurements[0].name, "v");
  EXPECT_EQ(r->measurements[0].value, MeasurementValue::numeric(3.3));
  EXPECT_EQ(r->measurements[0].unit, "V");
  EXPECT_EQ(r->measurements[0].validators->at(0).outcome, procedure::schema::ValidatorOutcome::Pass);
  EXPECT_EQ(r->measurements[1].name, "label");
  EXPECT_EQ(r->measurements[1].value, MeasurementValue::string("ok"));
  ASSERT_EQ(r->logs.size(), 2u);
  EXPECT_EQ(r->logs[0].level, "WARNING");
  EXPECT_EQ(r->logs[0].message, "slot A attempt 0");
  EXPECT_TRUE(r->logs[0].file && r->logs[0].file->ends_with("phases.py")) << r->logs[0].file.value_or("-");
  EXPECT_TRUE(r->logs[0].line);
  EXPECT_EQ(r->logs[1].message, "done");
  ASSERT_TRUE(r->unit_update);
  EXPECT_EQ(r->unit_update->part_number, "P-7");
  EXPECT_EQ(r->unit_update->serial_number, "SN0");
  EXPECT_EQ(r->unit_update->status, "tested");
  EXPECT_EQ(r->unit_info, unit);
  EXPECT_EQ(r->resource_metrics, std::nullopt);
  EXPECT_LE(r->started_at, r->completed_at);

  // Both attachments in slot A's run directory, none in B's.
  EXPECT_EQ(attachments(*w, "A", job),
            (std::map<std::string, std::string>{{"blob.bin", std::string("\x00\x01", 2)}, {"result.txt", "data"}}));
  EXPECT_TRUE(attachments(*w, "B", job).empty());

  // The interface update, and no prompt (the phase has no form).
  std::vector<shell::RecordingAppHandle::Event> events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ui-update-event");
  EXPECT_EQ(events[0].json, R"({"job_id":")" + job.id.to_string() +
                                R"(","slot_id":"A","phase_key":"full","worker_id":6,"action":"set_value",)"
                                R"("data":"{\"id\":\"progress\",\"value\":50}"})");

  EXPECT_TRUE(has(worker_messages(sink, Level::Debug), "🎮 Worker 6 executing Python phase: Phase full"));
  // The phase's own standard error, forwarded by the reader thread.
  EXPECT_TRUE(::zr::test::eventually([&] { return has(worker_messages(sink, Level::Warn), "Worker 6 Python stderr: phase says hi"); }));
}

TEST_F(PythonPhase, ASharedJobAttachesToEverySlot) {
  job::Job job = python_job("full", std::nullopt);
  auto w = writers({"A", "B"});
  fs::remove_all(*w->by_slot.at("B").current_report_dir());  // B's writes fail from now on
  ::zr::log::CaptureSink sink;
  Result<JobResult> r = run(job, {.app = &app_, .report_writers = w});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(attachments(*w, "A", job).size(), 2u);
  EXPECT_TRUE(attachments(*w, "B", job).empty());
  std::vector<std::string> failed;
  for (const std::string& m : worker_messages(sink, Level::Warn))
    if (m.starts_with("Operation failed for job " + job.id.to_string() + " slot B: ")) failed.push_back(m);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[0].find(R"(: Failed to attach file "result.txt": Failed to copy attachment: )"), std::string::npos)
      << failed[0];
  EXPECT_NE(failed[1].find(R"(: Failed to attach data "blob.bin": Failed to write attachment: )"), std::string::npos)
      << failed[1];
  // An attachment that could not be stored fails the attempt, with the
  // first failure as its error.
  EXPECT_EQ(r->outcome, job::Outcome::Error);
  EXPECT_EQ(r->error, failed[0].substr(failed[0].find(": Failed to attach file") + 2));
  std::optional<doc::Node> update = wait_for_event(app_, "ui-update-event");
  ASSERT_TRUE(update);
  EXPECT_EQ(member(*update, "slot_id").text, "<shared>");

  // Without report writers the attachments are dropped; without a front end
  // the update is.
  Result<JobResult> again = run(python_job("full", std::nullopt), {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->measurements.size(), 2u);
}

TEST_F(PythonPhase, TerminalResultsDismissThePrompt) {
  struct Case {
    std::string callable;
    PhaseResult result;
    bool error;
    std::string shown_as;
  };
  const std::vector<Case> cases = {
      {"stop", PhaseResult::Stop, false, "Stop"},
      {"skip", PhaseResult::Skip, false, "Skip"},
      {"fails", PhaseResult::Fail, false, "Fail"},
      {"raises", PhaseResult::Continue, true, "Continue"},  // an error is terminal whatever the verdict
  };
  for (const Case& c : cases) {
    shell::RecordingAppHandle app(test_support::kSourceDir, test_support::kSourceDir);
    job::Job job = python_job(c.callable, std::nullopt);
    job.ui_config = form(ComponentType::TextInput, /*requires_input=*/false);
    ::zr::log::CaptureSink sink;
    Result<JobResult> r = run(job, {.app = &app});
    ASSERT_TRUE(r) << c.callable << ": " << r.error();
    EXPECT_EQ(r->phase_result, c.result) << c.callable;
    EXPECT_EQ(r->error.has_value(), c.error) << c.callable;
    EXPECT_TRUE(has(worker_messages(sink, Level::Debug),
                    "Python phase Phase " + c.callable + " returned terminal result " + c.shown_as + ", dismissing UI"))
        << c.callable;
    EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u) << c.callable;
    // The prompt went out first, shared jobs with slot_id null; a late
    // answer finds no entry, and is told so.
    std::optional<doc::Node> prompt = wait_for_event(app, "ui-request-event");
    ASSERT_TRUE(prompt) << c.callable;
    EXPECT_TRUE(member(*prompt, "slot_id").is_null());
    EXPECT_EQ(member(*prompt, "pipe_path").text, "");
    const std::string id = member(*prompt, "request_id").text;
    EXPECT_EQ(features::operator_ui::submit_native_ui_response(id, {}, std::nullopt).error(),
              "No prompt is waiting for an answer to " + id);
  }
}

TEST_F(PythonPhase, FormsThatNeedNoAnswer) {
  // Display components only: shown, nothing registered or awaited.
  for (std::optional<bool> requires_input : {std::optional<bool>{}, std::optional<bool>{false}}) {
    shell::RecordingAppHandle app(test_support::kSourceDir, test_support::kSourceDir);
    job::Job job = python_job("passes");
    job.ui_config = form(ComponentType::Text, requires_input);
    Result<JobResult> r = run(job, {.app = &app});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->phase_result, PhaseResult::Continue);
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "ui-request-event");
  }
  // No components: nothing shown.
  Result<JobResult> r = run(python_job("passes"), {.app = &app_});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(PythonPhase, AnOperatorAnswerAddsBoundValuesAndTheUnit) {
  UiResponseValues bound;
  bound["v"].number_val = 9;     // the phase returned v itself: its value stays
  bound["ok"].bool_val = true;   // appended, judged against the job's specs
  bound["__unit__"].string_val = R"({"serial_number": "SN1", "part_number": 5})";
  UiResponseValues values;
  values["ok"].bool_val = true;

  struct Case {
    std::string callable;
    bool answer_first;  // the answer comes while the phase still runs
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"with_unit", false, "Received UI submission for phase Phase with_unit"},
      {"slow_with_unit", true, "UI already submitted for phase Phase slow_with_unit"},
  };
  for (const Case& c : cases) {
    shell::RecordingAppHandle app(test_support::kSourceDir, test_support::kSourceDir);
    job::Job job = python_job(c.callable);
    job.ui_config = form(ComponentType::Switch);
    ::zr::log::CaptureSink sink;
    std::jthread operator_([&] {
      std::optional<doc::Node> prompt = wait_for_event(app, "ui-request-event");
      ASSERT_TRUE(prompt);
      if (!c.answer_first) {
        // Answer only once the phase has returned and the worker waits.
        (void)::zr::test::eventually([&] {
          return has(worker_messages(sink, Level::Debug), "Python phase Phase " + c.callable + " finished, waiting for UI submission");
        });
      }
      EXPECT_TRUE(features::operator_ui::submit_native_ui_response(member(*prompt, "request_id").text, values, bound));
    });
    Result<JobResult> r = run(job, {.app = &app});
    operator_.join();
    ASSERT_TRUE(r) << c.callable << ": " << r.error();
    EXPECT_TRUE(has(worker_messages(sink, Level::Debug), c.logged)) << c.callable;
    ASSERT_EQ(r->measurements.size(), 2u) << c.callable;
    EXPECT_EQ(r->measurements[0].name, "v");
    EXPECT_EQ(r->measurements[0].value, MeasurementValue::numeric(1.0));
    EXPECT_EQ(r->measurements[1].name, "ok");
    EXPECT_EQ(r->measurements[1].value, MeasurementValue::boolean(true));
    ASSERT_TRUE(r->unit_update);
    EXPECT_EQ(r->unit_update->serial_number, "SN1");  // the operator's
    EXPECT_EQ(r->unit_update->part_number, "P-1");    // the phase's (the operator's was a number)
    EXPECT_EQ(r->unit_update->status, "tested");
  }
}

TEST_F(PythonPhase, WithoutAFrontEndAFormThatNeedsAnAnswerEndsInAnError) {
  Worker cli(9, procedure_dir().string(), kSecret);
  ASSERT_TRUE(cli.start_with_python(python(), nullptr));  // the script beside the executable
  job::Job job = python_job("with_unit");
  job.ui_config = form(ComponentType::NumberInput);
  auto t0 = Clock::now();
  Result<JobResult> r = cli.execute_job(job, {.run_id = kRunId});
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(r->error, "Operator input is not available in command-line mode");
  EXPECT_EQ(r->outcome, job::Outcome::Error);
  ASSERT_EQ(r->measurements.size(), 1u);  // what the phase measured is kept
  EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u);

  // A terminal result would not have waited: it stands as it is.
  job = python_job("stop");
  job.ui_config = form(ComponentType::NumberInput);
  r = cli.execute_job(job, {.run_id = kRunId});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(r->outcome, job::Outcome::Pass);
  EXPECT_EQ(r->phase_result, PhaseResult::Stop);
  cli.shutdown();
}

TEST_F(PythonPhase, Failures) {
  // No process in the slot: the form was shown, the prompt is gone again.
  {
    Worker idle(10, procedure_dir().string(), kSecret);
    job::Job job = python_job("passes");
    job.ui_config = form(ComponentType::Switch);
    Result<JobResult> r = idle.execute_job(job, {.app = &app_, .run_id = kRunId});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "gRPC worker not started");
    EXPECT_TRUE(wait_for_event(app_, "ui-request-event"));
    EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u);
  }
  // The worker cannot resolve the callable: its error text as it is.
  Result<JobResult> r = run(python_job("no_such_phase"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no_such_phase"), std::string::npos) << r.error();

  // The process dies mid-phase: the crash marker, after the attachment it
  // sent first was stored.
  auto w = writers({"A"});
  job::Job job = python_job("crash");
  r = run(job, {.report_writers = w});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("gRPC stream error: Unavailable: Connection closed")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" (worker exited with status 7)")) << r.error();
  EXPECT_EQ(attachments(*w, "A", job), (std::map<std::string, std::string>{{"before.bin", "x"}}));
  // Every later phase finds the connection gone at once.
  r = run(python_job("passes"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("gRPC ExecutePhase failed: Unknown: Service was not ready: Connection closed"))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(" (worker exited with status 7)")) << r.error();

  // Ended by a signal: the signal instead of an exit status.
  ASSERT_TRUE(worker_->start_with_python(python(), &app_));
  r = run(python_job("killed_by_signal"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Unavailable: Connection closed"), std::string::npos) << r.error();
  EXPECT_TRUE(r.error().ends_with(" (worker ended by signal 9 (SIGKILL))")) << r.error();
}

TEST_F(PythonPhase, AbandonedCallsAreCancelledAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::string callable;
    bool with_form;  // abandoned while waiting for the operator, else mid-phase
    bool by_stop;    // else by the deadline
    std::string error;
  };
  const std::vector<Case> cases = {
      {"phase time-out", "slow", false, false, std::string(kPythonPhaseTimedOutError)},
      {"phase stop", "slow", false, true, std::string(kPythonPhaseStoppedError)},
      {"prompt time-out", "with_unit", true, false, std::string(kPromptTimedOutError)},
      {"prompt stop", "with_unit", true, true, std::string(kPromptStoppedError)},
  };
  for (const Case& c : cases) {
    // The phases' module is imported before the clock matters.
    ASSERT_TRUE(run(python_job("noop"))) << c.name;
    shell::RecordingAppHandle app(test_support::kSourceDir, test_support::kSourceDir);
    job::Job job = python_job(c.callable);
    if (c.with_form) job.ui_config = form(ComponentType::Switch);
    ::zr::log::CaptureSink sink;
    std::stop_source stop;
    JobContext context{.app = &app};
    if (c.by_stop) {
      context.stop = stop.get_token();
    } else {
      context.deadline = Deadline::after(600ms);
    }
    std::jthread stopper([&] {
      if (!c.by_stop) return;
      if (c.with_form) {
        (void)::zr::test::eventually([&] {
          return has(worker_messages(sink, Level::Debug), "Python phase Phase with_unit finished, waiting for UI submission");
        });
      } else {
        std::this_thread::sleep_for(600ms);
      }
      stop.request_stop();
    });
    auto t0 = Clock::now();
    Result<JobResult> r = run(job, context);
    const auto took = Clock::now() - t0;
    stopper.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    if (!c.with_form) {
      EXPECT_GE(took, 550ms) << c.name;
    }
    EXPECT_LT(took, 3s) << c.name;
    EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u) << c.name;
    // As after a phase time-out: replace the busy worker.
    EXPECT_TRUE(worker_->shutdown_with_timeout(500)) << c.name;
    ASSERT_TRUE(worker_->start_with_python(python(), &app_)) << c.name;
  }
}

TEST_F(PythonPhase, AKilledRunClosesTheWaitingPrompt) {
  job::Job job = python_job("with_unit");
  job.ui_config = form(ComponentType::Switch);
  ::zr::log::CaptureSink sink;
  std::jthread killer([&] {
    (void)::zr::test::eventually([&] {
      return has(worker_messages(sink, Level::Debug), "Python phase Phase with_unit finished, waiting for UI submission");
    });
    features::operator_ui::close_ui_channels_of(kRunId);
  });
  Result<JobResult> r = run(job, {.app = &app_});
  killer.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phase_result, PhaseResult::Continue);  // the phase's own verdict stands
  EXPECT_TRUE(r->prompt_closed);                     // the attempt ends as stopped
  EXPECT_EQ(r->measurements.size(), 1u);
  EXPECT_TRUE(has(worker_messages(sink, Level::Warn), "UI response channel closed for phase Phase with_unit"));
}


// A process keeps the previous results it was sent per view: the second job
// carries only the new entry, yet sees both; a restarted process (a new
// process in the same slot) and a call that failed before the worker
// answered get the whole set again. A worker that were sent only changes it
// does not hold would answer with an error.
TEST_F(PythonPhase, KeptPreviousResultsAreSentOnceAndWholeToANewProcess) {
  auto log = std::make_shared<job::ResultsLog>();
  auto seen = [&](const Result<JobResult>& r) -> std::string {
    if (!r) return "error: " + r.error();
    if (r->error) return "error: " + *r->error;
    for (const auto& m : r->measurements)
      if (m.name == "seen" && m.value.kind() == MeasurementValue::Kind::String) return std::get<std::string>(m.value.value);
    return "no measurement";
  };
  auto job_at_end = [&] {
    job::Job j = python_job("previous");
    j.previous_results = job::PreviousResults::at(log, log->generation());
    return j;
  };
  log->append("a", R"({"outcome":"pass"})");
  EXPECT_EQ(seen(run(job_at_end())), R"([["a", {"outcome": "pass"}]])");
  log->append("b", R"({"outcome":"fail"})");
  EXPECT_EQ(build_job_command(job_at_end(), {}, 1).previous_results_size(), 1);
  EXPECT_EQ(seen(run(job_at_end())), R"([["a", {"outcome": "pass"}], ["b", {"outcome": "fail"}]])");

  ASSERT_TRUE(worker_->start_with_python(python(), &app_));
  log->append("a", R"({"outcome":"error"})");
  EXPECT_EQ(seen(run(job_at_end())), R"([["a", {"outcome": "error"}], ["b", {"outcome": "fail"}]])");

  std::stop_source cancelled;
  cancelled.request_stop();
  log->append("c", R"({"outcome":"skip"})");
  EXPECT_FALSE(run(job_at_end(), JobContext{.stop = cancelled.get_token()}));
  EXPECT_EQ(seen(run(job_at_end())),
            R"([["a", {"outcome": "error"}], ["b", {"outcome": "fail"}], ["c", {"outcome": "skip"}]])");
}

}  // namespace
}  // namespace zr::execution::worker
