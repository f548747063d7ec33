/*
 * Runs real commands through run_shell_phase() and checks the job result they give: log records,
 * exit code, error text, resource figures and which processes survive. Jobs come from shell_job(),
 * with the test's temporary directory as their base. Commands that start background processes
 * write the pids to a file there, and after the call read_pids() and all_dead() tell whether they
 * are gone. Log records are compared through lines(), which keeps only level and message.
 */
#include "execution/runtime/shell.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/uuid.h"
#include "eventually.h"
#include "proc_probe.h"
#include "test_dir.h"
#include "stop_after.h"

namespace zr::execution::runtime::shell {
namespace {

using namespace std::chrono_literals;
using job::JobResult;
using job::PhaseResult;
using ::zr::runtime::Deadline;

// `dir` becomes the procedure directory, the base for relative paths. The job's own
// working_directory stays unset, so a command runs in the base unless the test sets one.
job::Job shell_job(std::string command, std::optional<std::string> dir, std::optional<std::string> shell = {}) {
  job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.phase_key = "flash";
  j.phase_name = "Flash";
  j.runtime = job::JobRuntime::Shell;
  j.command = std::move(command);
  j.shell = std::move(shell);
  j.procedure_dir = std::move(dir);
  // A value other than zero, so that a test can see it carried over into the result.
  j.retry_count = 2;
  return j;
}

struct Line {
  std::string level;
  std::string message;
  bool operator==(const Line&) const = default;
};

// Time stamps differ from run to run, so they are checked for their UTC ending here and left out
// of the comparison.
std::vector<Line> lines(const JobResult& r) {
  std::vector<Line> out;
  for (const log::LogEntry& e : r.logs) {
    EXPECT_FALSE(e.file || e.line);
    EXPECT_TRUE(e.timestamp.ends_with("Z")) << e.timestamp;
    out.push_back({e.level, e.message});
  }
  return out;
}

// The pids a command wrote to `file`, one a line.
std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  // Reading stops at the end or at the first text that is not a number; a file that does not exist
  // gives an empty list.
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// A killed process does not vanish at the instant of the signal, so the check goes through
// eventually(). An empty list counts as dead, which is why the deadline test asserts the number of
// pids first.
bool all_dead(const std::vector<pid_t>& pids) {
  return ::zr::test::eventually([&] { return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return test::is_dead(p); }); });
}

class ShellPhase : public ::testing::Test {
 protected:
  // The framework makes a new fixture object for each test, so no test sees another's pids file.
  test::TempDir dir;
  std::string base() const { return dir.path().string(); }
  Line executing(const std::string& command, const std::string& shell = "sh") const {
    return {"INFO", fmt::format("🐚 Executing command with {}: {}", shell, command)};
  }
  Line working_dir() const { return {"INFO", fmt::format("📁 Working directory: {}", base())}; }
};

const Line kSucceeded{"INFO", "✅ Command succeeded with exit code 0"};

TEST_F(ShellPhase, OutputBecomesRecords) {
  struct Case {
    std::string command;
    std::vector<Line> output;
  };
  // The cases cover a carriage return dropped with its newline, an empty line kept as an empty
  // record, and error output placed after standard output. Byte 377 (octal) is not valid UTF-8 and
  // turns into the three bytes of U+FFFD. The expected literal is split before "b" because b is a
  // hex digit and would otherwise extend the escape.
  const Case cases[] = {
      {"printf 'a\\r\\nb\\n'", {{"INFO", "a"}, {"INFO", "b"}}},
      {"true", {}},
      {"printf 'x\\n\\ny'; printf 'e1\\ne2\\n' >&2", {{"INFO", "x"}, {"INFO", ""}, {"INFO", "y"}, {"ERROR", "e1"},
                                                       {"ERROR", "e2"}}},
      {"printf 'a\\377b\\n'", {{"INFO", "a\xEF\xBF\xBD" "b"}}},
      {"read line; echo \"read: $?\"", {{"INFO", "read: 1"}}},  // standard input is at its end
  };
  for (const Case& c : cases) {
    Result<JobResult> r = run_shell_phase(shell_job(c.command, base()));
    ASSERT_TRUE(r) << r.error();
    std::vector<Line> expected{executing(c.command), working_dir()};
    expected.insert(expected.end(), c.output.begin(), c.output.end());
    expected.push_back(kSucceeded);
    EXPECT_EQ(lines(*r), expected) << c.command;
    EXPECT_EQ(r->phase_result, PhaseResult::Continue);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->retry_count, 2u);
    EXPECT_FALSE(r->error);
    // A short command may start and end within one clock step, so equal times are allowed.
    EXPECT_LE(r->started_at, r->completed_at);
  }
}

TEST_F(ShellPhase, ExitStatusDecidesThePhaseResult) {
  struct Case {
    std::string command;
    std::optional<int32_t> exit_code;
    std::string last;
  };
  // A shell ended by a signal has no exit code: the field stays absent, while the message shows -1
  // in its place.
  const Case cases[] = {
      {"exit 3", 3, "❌ Command failed with exit code 3"},
      {"kill -9 $$", std::nullopt, "❌ Command failed with exit code -1"},
  };
  for (const Case& c : cases) {
    Result<JobResult> r = run_shell_phase(shell_job(c.command, base()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->phase_result, PhaseResult::Fail) << c.command;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.command;
    EXPECT_EQ(lines(*r).back(), (Line{"ERROR", c.last}));
    EXPECT_TRUE(r->measurements.empty());
  }
}

TEST_F(ShellPhase, Errors) {
  dir.write("a-file", "x");
  struct Case {
    job::Job job;
    std::string error_start;
  };
  job::Job no_command = shell_job("true", base());
  no_command.command.reset();
  job::Job missing_dir = shell_job("true", base());
  missing_dir.working_directory = "nowhere";
  job::Job file_dir = shell_job("true", base());
  file_dir.working_directory = "a-file";
  // Two pairs differ in where they fail. "nowhere" is reported as not existing, while "a-file"
  // exists and is refused only when the command is to start. "fish" is unknown to the shell table,
  // while "cmd" is known but its program is not found.
  const Case cases[] = {
      {no_command, "No command specified for shell phase"},
      {missing_dir, fmt::format("Working directory does not exist: {}/nowhere", base())},
      {file_dir, "Failed to execute command with sh: working directory "},
      {shell_job("true", base(), "fish"), "Unsupported shell type: fish"},
      {shell_job("true", base(), "cmd"), "Shell 'cmd' not found. Make sure it's installed and in PATH."},
  };
  for (const Case& c : cases) {
    Result<JobResult> r = run_shell_phase(c.job);
    ASSERT_FALSE(r) << c.error_start;
    // Only the start is compared, since the rest of a message may hold text that varies with the
    // system.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
}

TEST_F(ShellPhase, WorkingDirectoryAndShell) {
  std::filesystem::create_directory(dir.path() / "sub");
  // A shell that does not set BASH_VERSION would print an empty line here, so there are five
  // records either way and the message itself tells the shells apart.
  job::Job j = shell_job("pwd; echo \"$BASH_VERSION\" | cut -c1", base(), "bash");
  j.working_directory = "sub";
  procedure::schema::MeasurementSpec spec;
  spec.key = "v";
  spec.name = "V";
  j.measurements.push_back(spec);
  Result<JobResult> r = run_shell_phase(j);
  ASSERT_TRUE(r) << r.error();
  std::vector<Line> got = lines(*r);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], executing(*j.command, "bash"));
  EXPECT_EQ(got[1], (Line{"INFO", fmt::format("📁 Working directory: {}/sub", base())}));
  EXPECT_EQ(got[2], (Line{"INFO", fmt::format("{}/sub", base())}));
  EXPECT_NE(got[3].message, "");  // bash, not sh
  // Declared measurements or not, a shell phase returns none.
  EXPECT_TRUE(r->measurements.empty());
}

TEST_F(ShellPhase, DeadlineKillsTheWholeTreeAndReapsIt) {
  // sh, its sleep, and a sleep of a child shell: a tree of three levels.
  const std::string command =
      "echo $$ > pids; sleep 100 & echo $! >> pids; sh -c 'sleep 100 & echo $! >> pids; wait' & wait";
  // The 300 ms must be long enough for all three pids to reach the file, and is far shorter than
  // the sleeps of 100 s.
  Result<JobResult> r = run_shell_phase(shell_job(command, base()), {.deadline = Deadline::after(300ms)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kShellTimedOutError);
  // The deadline ended the run, not the sleeps: all three were still
  // running when it passed, and none is left.
  std::vector<pid_t> pids = read_pids(dir.path() / "pids");
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(all_dead(pids));
  // The leader is reaped: no child of ours is left, not even a zombie.
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

TEST_F(ShellPhase, StopKillsTheGroupPromptly) {
  ::zr::test::StopAfter stop(200ms);
  const job::Job job = shell_job("echo $$ > pids; sleep 100 & echo $! >> pids; wait", base());
  Result<JobResult> r = run_shell_phase(job, {.stop = stop.token()});
  // The stop ended the call: it was requested before the call returned,
  // and the sleep it cut short is gone.
  EXPECT_TRUE(stop.token().stop_requested());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kShellStoppedError);
  EXPECT_TRUE(all_dead(read_pids(dir.path() / "pids")));

  // Stopped before it starts: nothing is started.
  std::filesystem::remove(dir.path() / "pids");
  // A requested stop stays requested, so the same token now meets the job before its start. Had
  // the shell run, it would have written the removed pids file again.
  r = run_shell_phase(job, {.stop = stop.token()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kShellStoppedError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pids"));
}

TEST_F(ShellPhase, LeftoverBackgroundProcessIsKilledAtTheEnd) {
  // The sleep has its output redirected and so holds no pipe. The shell exits with 0 at once,
  // leaving only the end of the phase to kill the sleep.
  Result<JobResult> r = run_shell_phase(shell_job("sleep 100 >/dev/null 2>&1 & echo $! > pids", base()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phase_result, PhaseResult::Continue);
  EXPECT_TRUE(all_dead(read_pids(dir.path() / "pids")));
}

TEST_F(ShellPhase, ABackgroundProcessHoldingThePipesDoesNotHoldThePhase) {
  // Each leaves a process behind that keeps the command's output pipes: in
  // the command's group, or in a session of its own (beyond the group kill).
  struct Case {
    std::string command;
    bool outlives_the_group;
  };
  const Case cases[] = {
      {"sleep 100 & echo $! > pids; echo started; exit 4", false},
      {"setsid sleep 100 & echo $! > pids; echo started; exit 4", true},
  };
  for (const Case& c : cases) {
    // The deadline is shorter than the sleep: a phase that waited for the pipes to close would end
    // with the time-out error instead of exit code 4.
    Result<JobResult> r = run_shell_phase(shell_job(c.command, base()), {.deadline = Deadline::after(60s)});
    // Each case truncates the file with ">", so it holds the pid of the current case alone.
    std::vector<pid_t> pids = read_pids(dir.path() / "pids");
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    EXPECT_EQ(r->phase_result, PhaseResult::Fail) << c.command;
    EXPECT_EQ(r->exit_code, 4) << c.command;
    EXPECT_EQ(lines(*r), (std::vector<Line>{executing(c.command), working_dir(), {"INFO", "started"},
                                            {"ERROR", "❌ Command failed with exit code 4"}}));
    ASSERT_EQ(pids.size(), 1u);
    // setsid moves the sleep to a session and group of its own, which the group kill cannot reach,
    // so the test must end it itself. A background job of this shell leads no group, so setsid
    // runs sleep without forking and $! is the sleep's pid.
    if (c.outlives_the_group) {
      ::kill(pids[0], SIGKILL);
    } else {
      EXPECT_TRUE(all_dead(pids)) << c.command;
    }
    EXPECT_TRUE(all_dead(pids));
  }
}

TEST_F(ShellPhase, ResourceFiguresOfABusyTree) {
  // A busy loop in a child shell, about 0.2 s of processor time.
  Result<JobResult> r =
      run_shell_phase(shell_job("sh -c 'i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done'; true", base()));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->resource_metrics);
  const job::ResourceMetrics& m = *r->resource_metrics;
  // The bounds lie far below the expected figures, so that a fast or loaded machine still passes.
  EXPECT_GT(m.cpu_time_seconds, 0.05);
  EXPECT_GT(m.cpu_usage_percent, 10.0f);
  EXPECT_GT(m.memory_peak_mb, 0.1);
  EXPECT_GT(m.memory_avg_mb, 0.1);
  EXPECT_LE(m.memory_avg_mb, m.memory_peak_mb);
  EXPECT_GE(m.process_count, 2u);

  // Even a command that ends at once has figures of its own.
  Result<JobResult> quick = run_shell_phase(shell_job("true", base()));
  ASSERT_TRUE(quick && quick->resource_metrics);
  // "true" is built into the shell, which therefore starts no second process.
  EXPECT_EQ(quick->resource_metrics->process_count, 1u);
}

}  // namespace
}  // namespace zr::execution::runtime::shell
