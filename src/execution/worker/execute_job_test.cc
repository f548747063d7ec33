// Worker::execute_job's dispatch: shell-command and operator-only phases
// run without the worker's Python process (here a worker never started),
// each with its own rules; the log line names the kind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log_capture.h"
#include "eventually.h"
#include "execution/runtime/shell.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "execution/worker/worker.h"
#include "features/operator_ui/channels.h"
#include "features/operator_ui/commands.h"
#include "proc_probe.h"

namespace zr::execution::worker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using features::operator_ui::ComponentType;
using features::operator_ui::UiComponent;
using job::JobResult;
using job::PhaseResult;
using measurements::MeasurementValue;
using ::zr::log::Level;
using ::zr::runtime::Deadline;
using test_support::member;
using test_support::wait_for_event;

// The whole message must equal `text`; one that merely contains it does not count.
bool debug_logged(const ::zr::log::CaptureSink& sink, const std::string& text) {
  for (const std::string& m : sink.messages(Level::Debug))
    if (m == text) return true;
  return false;
}

// Member order matters: `app` and `worker` take the path of `dir`, so it is declared first.
// Destruction runs in reverse, which keeps the folder until both are gone.
class ExecuteJob : public ::testing::Test {
 protected:
  test::TempDir dir;
  shell::RecordingAppHandle app{dir.path(), dir.path()};
  Worker worker{4, dir.path().string(), test_support::kSecret};
};

// The job itself gets no time-out; a test that needs one passes a deadline in the options of
// execute_job().
job::Job shell_job(std::string command, const std::filesystem::path& dir) {
  job::Job j;
  j.id = new_uuid_v4();
  j.slot_id = "A";
  j.phase_key = "flash";
  j.phase_name = "Flash firmware";
  j.runtime = job::JobRuntime::Shell;
  j.command = std::move(command);
  j.shell = "bash";
  j.procedure_dir = dir.string();
  return j;
}

TEST_F(ExecuteJob, AShellPhase) {
  ::zr::log::CaptureSink sink;
  // The doubled backslashes reach the shell as \r and \n, and printf makes the real characters. A
  // command that exits with 3 is still a completed job: the call returns a value and the failure
  // shows in `phase_result` and `exit_code`.
  Result<JobResult> r = worker.execute_job(shell_job("printf 'a\\r\\nb\\n'; echo oops >&2; exit 3", dir.path()), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(debug_logged(sink, "🎮 Worker 4 executing shell phase: Flash firmware"));
  EXPECT_EQ(r->phase_result, PhaseResult::Fail);
  EXPECT_EQ(r->exit_code, 3);
  std::vector<std::string> lines;
  for (const log::LogEntry& e : r->logs) lines.push_back(e.level + " " + e.message);
  // Compared by position: the two opening lines, standard output, standard error, then the
  // verdict. "INFO a" has lost its carriage return, while the echoed command keeps its escapes as
  // typed.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO 🐚 Executing command with bash: printf 'a\\r\\nb\\n'; echo oops >&2; exit 3",
                       "INFO 📁 Working directory: " + dir.path().string(), "INFO a", "INFO b", "ERROR oops",
                       "ERROR ❌ Command failed with exit code 3"}));
  EXPECT_TRUE(r->measurements.empty());
  EXPECT_TRUE(r->resource_metrics);
  EXPECT_EQ(worker.pid(), -1);  // the Python slot was not touched
}

TEST_F(ExecuteJob, AShellPhaseCutOffByItsTimeOutLeavesNoProcess) {
  auto t0 = Clock::now();
  // One sleep runs in the background and one in the foreground, so ending only the command being
  // waited for would not be enough. Here the call itself fails, unlike with a non-zero exit code.
  Result<JobResult> r =
      worker.execute_job(shell_job("sleep 30 & sleep 30", dir.path()), {.deadline = Deadline::after(300ms)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), runtime::shell::kShellTimedOutError);
  // The deadline is 300 ms and the sleeps last 30 s; returning within 2 s shows that neither was
  // waited out.
  EXPECT_LT(Clock::now() - t0, 2s);
  // Checked once, without waiting, so the clean-up has to be complete when execute_job() returns.
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

// One number input with key "v" is the whole form; the tests answer under that same key.
job::Job native_job() {
  job::Job j;
  j.id = new_uuid_v4();
  j.slot_id = "A";
  j.phase_key = "confirm";
  j.phase_name = "Confirm";
  j.runtime = job::JobRuntime::Native;
  UiComponent c;
  c.key = "v";
  c.type = ComponentType::NumberInput;
  j.ui_config.components = {c};
  return j;
}

TEST_F(ExecuteJob, AnOperatorOnlyPhaseAnsweredThroughThePrompt) {
  ::zr::log::CaptureSink sink;
  // execute_job() blocks until the prompt is answered, so the answer has to come from another
  // thread. The request id is known only from the emitted event, which is why the thread waits for
  // that first.
  std::jthread operator_([&] {
    std::optional<doc::Node> prompt = wait_for_event(app, "ui-request-event");
    ASSERT_TRUE(prompt);
    features::operator_ui::UiResponseValues bound;
    bound["v"].number_val = 3.5;
    EXPECT_TRUE(features::operator_ui::submit_native_ui_response(member(*prompt, "request_id").text, {}, bound));
  });
  Result<JobResult> r = worker.execute_job(native_job(), {.app = &app, .run_id = "run-n"});
  // Joining here finishes the thread's own expectations before the result is looked at.
  operator_.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(debug_logged(sink, "🎮 Worker 4 executing native C++ phase: Confirm"));
  EXPECT_EQ(r->phase_result, PhaseResult::Continue);
  ASSERT_EQ(r->measurements.size(), 1u);
  EXPECT_EQ(r->measurements[0].value, MeasurementValue::numeric(3.5));

  // A kill of the run while it waits: STOP, no error.
  std::jthread killer([&] {
    (void)::zr::test::eventually([] { return features::operator_ui::UI_RESPONSE_CHANNELS().size() != 0; });
    // The wait above lets the prompt open its channel first; closing sooner could find nothing to
    // close. The run id must match the one given to execute_job().
    features::operator_ui::close_ui_channels_of("run-n");
  });
  r = worker.execute_job(native_job(), {.app = &app, .run_id = "run-n"});
  killer.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phase_result, PhaseResult::Stop);
  EXPECT_EQ(r->error, std::nullopt);

  // Without a front end nobody could answer: an error at once.
  r = worker.execute_job(native_job(), {.run_id = "run-n"});
  // The refusal is carried in the `error` field of a job result, so the call itself still
  // succeeds.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->error, "Operator input is not available in command-line mode");
  // Covers all the prompts of this test: the answered, the killed and the refused one must leave
  // no channel behind.
  EXPECT_EQ(features::operator_ui::UI_RESPONSE_CHANNELS().size(), 0u);
}

}  // namespace
}  // namespace zr::execution::worker
