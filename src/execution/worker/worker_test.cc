// The worker's lifecycle with the real worker program: starting from the
// procedure's environment, the process's arguments, directory and
// environment, output forwarding, and the three stops.
#include "execution/worker/worker.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "execution/orchestrator/execution/job_task.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "proc_probe.h"
#include "process/program_path.h"

namespace zr::execution::worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::zr::log::Level;
using test_support::kSecret;
using test_support::kSourceDir;

// Looks `pid` up among the children children_of() lists for the test process, so a live process
// that belongs to someone else does not count.
bool is_our_child(pid_t pid) {
  for (const test::ProcessInfo& p : test::children_of(::getpid()))
    if (p.pid == pid) return true;
  return false;
}

// Splits the text of /proc/<pid>/cmdline or environ, where a NUL ends each item. "py\0w.py\0"
// gives {"py", "w.py"}: the first NUL, at index 2, moves `start` to 3, the second is at 7. Empty
// items are kept, text after the last NUL is dropped, and empty text gives an empty vector.
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Keeps the messages in order of capture and matches the target exactly, so records of other
// modules cannot disturb a comparison with a full list.
std::vector<std::string> messages_with_target(const ::zr::log::CaptureSink& sink, Level level) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.level == level && r.target == "zintrover_studio_lib::execution::worker::worker") out.push_back(r.message);
  return out;
}

// Of the four lines, the first loses two leading spaces and its carriage return, the empty one and
// the one of blanks leave no record, and "x" passes unchanged.
TEST(WorkerOutput, LinesAreTrimmedAndBlankOnesSkipped) {
  ::zr::log::CaptureSink sink;
  for (std::string_view line : {"  Traceback (most recent call last):\r", "", " \t ", "x"}) {
    forward_worker_output(2, line);
  }
  EXPECT_EQ(messages_with_target(sink, Level::Warn),
            (std::vector<std::string>{"Worker 2 Python stderr: Traceback (most recent call last):",
                                      "Worker 2 Python stderr: x"}));
  // Counts records of all levels and targets, so a blank line logged in some other form would fail
  // here although the filtered list above looks right.
  EXPECT_EQ(sink.records().size(), 2u);
}

TEST(WorkerStart, AMissingDirectoryFailsBeforeAnythingElse) {
  test::TempDir tmp;
  shell::RecordingAppHandle app(tmp.path(), tmp.path());
  Worker w(1, (tmp.path() / "missing").string(), kSecret);
  const std::string expected = "Failed to canonicalize procedure dir: No such file or directory (os error 2)";
  Status<> started = w.start(&app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), expected);
  started = w.start(nullptr);  // before uv would run
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), expected);
  // The interpreter plays no part in the expected error: the directory is resolved before any
  // process is started.
  started = w.start_with_python("/usr/bin/python3", &app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), expected);
  EXPECT_EQ(w.pid(), -1);
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

// The expected path is built independently from the /proc/self/exe link, which names the running
// test binary whatever the current directory is.
TEST(WorkerStart, TheCommandLineScriptLiesBesideTheExecutable) {
  Result<fs::path> script = Worker::find_worker_script_cli();
  const fs::path expected = fs::read_symlink("/proc/self/exe").parent_path() / "python/zr_worker.py";
  ASSERT_TRUE(script) << script.error() << " (the build copies python/ beside the executables)";
  EXPECT_EQ(*script, expected);
}

using WorkerLifecycle = test_support::WorkerFixture;

TEST_F(WorkerLifecycle, StartsWithTheCanonicalDirectoryItsNumberAndTheSecret) {
  test::TempDir links;
  fs::create_directory_symlink(procedure_dir(), links.path() / "proc");
  ::zr::log::CaptureSink sink;
  // The path goes through a symbolic link and ends in ".", so it differs as text from the real
  // directory. Handing it on as given would fail the argv[2] check below. The second worker gets
  // the plain path, and both must end up with the same argument.
  Worker w(7, (links.path() / "proc" / ".").string(), kSecret);
  Worker other(8, procedure_dir().string(), kSecret);
  ASSERT_TRUE(w.start_with_python(python(), &app_));
  ASSERT_TRUE(other.start_with_python(python(), &app_));

  const std::string canonical = procedure_dir().string();
  const fs::path script = kSourceDir / "python/zr_worker.py";
  for (const Worker* worker : {&w, &other}) {
    const std::string proc = "/proc/" + std::to_string(worker->pid());
    std::vector<std::string> argv = nul_separated(test::read_proc_file(proc + "/cmdline"));
    // Interpreter, script and directory. The count is asserted first because the next checks index
    // into the vector.
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[1], script.string());
    EXPECT_EQ(argv[2], canonical);
    EXPECT_EQ(fs::read_symlink(proc + "/cwd"), procedure_dir());
    std::vector<std::string> env = nul_separated(test::read_proc_file(proc + "/environ"));
    // Compares the whole entry, "WORKER_ID=7" for the first worker, so a longer number such as 77
    // would not match.
    EXPECT_NE(std::find(env.begin(), env.end(), "WORKER_ID=" + std::to_string(worker->id())), env.end());
    // The secret came on a pipe: in neither the environment nor the command
    // line, which other processes can read (the Shutdown calls below, which
    // carry it, are still answered).
    EXPECT_EQ(test::read_proc_file(proc + "/cmdline").find(kSecret), std::string::npos);
    EXPECT_EQ(test::read_proc_file(proc + "/environ").find(kSecret), std::string::npos);
  }
  // Both processes are alive here, so each must have announced a port of its own.
  EXPECT_NE(w.port(), other.port());
  const std::vector<std::string> debug = messages_with_target(sink, Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Worker 7 using gRPC script: " + script.string()), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Worker 7 gRPC port: " + std::to_string(w.port())), debug.end());

  // Both stop promptly when asked: no warning, reaped.
  const pid_t pid = w.pid();
  // The pid had to be copied before this call, since an emptied slot reports -1 and the child
  // check would have nothing to look for.
  w.shutdown();
  other.shutdown();
  EXPECT_EQ(w.pid(), -1);
  EXPECT_FALSE(is_our_child(pid));
  // The sink has been in place since before both starts, so this also rules out forwarded standard
  // error from start-up, besides the warning of a forced kill.
  EXPECT_TRUE(sink.messages(Level::Warn).empty());
}

// The resource directory is empty, but the script path is not tested for existence, so an
// interpreter is still launched. It cannot open the script and ends without announcing a port,
// which is why the error quotes an empty port line.
TEST_F(WorkerLifecycle, AMissingResourceScriptShowsAsAFailedStart) {
  test::TempDir empty;
  shell::RecordingAppHandle app(empty.path(), empty.path());
  ::zr::log::CaptureSink sink;
  Worker w(2, procedure_dir().string(), kSecret);
  Status<> started = w.start_with_python(python(), &app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Invalid port line from gRPC process: \nPython worker may have crashed during startup.\n"
            "Check logs above for Python errors.");
  EXPECT_EQ(w.pid(), -1);
  // The interpreter's own complaint must reach the log, as the returned error does not name the
  // script. One matching warning among several is enough.
  bool complained = false;
  for (const std::string& m : messages_with_target(sink, Level::Warn))
    complained |= m.starts_with("Worker 2 Python stderr: ") && m.find("zr_worker.py") != std::string::npos;
  EXPECT_TRUE(complained);
}

// One Worker goes through the stops on an empty slot and then five start and stop rounds, which
// also shows that a stopped worker can be started again.
TEST_F(WorkerLifecycle, Stops) {
  Worker w(3, procedure_dir().string(), kSecret);
  // Nothing started: every stop succeeds at once.
  auto t0 = Clock::now();
  w.shutdown();
  EXPECT_TRUE(w.shutdown_with_timeout(0));
  EXPECT_TRUE(w.force_shutdown());
  EXPECT_LT(Clock::now() - t0, 100ms);

  struct Case {
    const char* name;
    std::function<Status<>(Worker&)> stop;
    Clock::duration at_most;
  };
  // The 3 s bounds lie below the 5 s grace, so passing them means the process left when asked and
  // was not killed at the end of the grace. Limit 0 and force skip the request and have up to 500
  // ms for the exit, hence 800 ms. Limit 500 may use its 500 ms and then another 500 ms for the
  // kill, about 1000 ms in all, under the 1500 ms bound. UINT64_MAX stands for a limit that never
  // passes.
  const std::vector<Case> cases = {
      {"shutdown", [](Worker& x) { x.shutdown(); return ok(); }, 3s},
      {"limit 0", [](Worker& x) { return x.shutdown_with_timeout(0); }, 800ms},
      {"limit 500", [](Worker& x) { return x.shutdown_with_timeout(500); }, 1500ms},
      {"no limit", [](Worker& x) { return x.shutdown_with_timeout(UINT64_MAX); }, 3s},
      {"force", [](Worker& x) { return x.force_shutdown(); }, 800ms},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(w.start_with_python(python(), &app_)) << c.name;
    const pid_t pid = w.pid();
    ::zr::log::CaptureSink sink;
    // The clock and the sink both begin after the start, so neither start-up time nor start-up
    // output counts against the stop.
    t0 = Clock::now();
    Status<> stopped = c.stop(w);
    EXPECT_LT(Clock::now() - t0, c.at_most) << c.name;
    EXPECT_TRUE(stopped) << c.name << ": " << stopped.error();
    EXPECT_EQ(w.pid(), -1) << c.name;
    EXPECT_FALSE(is_our_child(pid)) << c.name;
    EXPECT_TRUE(sink.messages(Level::Warn).empty()) << c.name;
  }
}

// The inner scope ends without any stop call, so the last check depends on the destructor alone to
// kill and reap the second process.
TEST_F(WorkerLifecycle, AStartReplacesALiveProcessAndDestructionKillsIt) {
  pid_t first = -1, second = -1;
  {
    Worker w(4, procedure_dir().string(), kSecret);
    ASSERT_TRUE(w.start_with_python(python(), &app_));
    first = w.pid();
    ASSERT_TRUE(w.start_with_python(python(), &app_));
    second = w.pid();
    EXPECT_NE(first, second);
    EXPECT_FALSE(is_our_child(first));
    EXPECT_TRUE(is_our_child(second));
  }
  EXPECT_FALSE(is_our_child(second));
}

TEST_F(WorkerLifecycle, ARunningPhaseNeverHoldsUpAStop) {
  Worker w(6, procedure_dir().string(), kSecret);
  ASSERT_TRUE(w.start_with_python(python(), &app_));
  // Written by the job thread and read after its join, which orders the two accesses. It is
  // declared before the thread so that it outlives it on an early return too.
  std::optional<Result<job::JobResult>> phase;
  std::jthread job_thread([&] { phase = w.execute_job(test_support::python_job("slow_announced"), {.run_id = "run-l"}); });
  // Wait until the phase runs in the worker (it says so with a file): on a
  // loaded machine a fixed pause could end before its call was even open.
  const auto limit = Clock::now() + 60s;
  while (!fs::exists(procedure_dir() / "slow.started") && Clock::now() < limit) std::this_thread::sleep_for(10ms);
  // The wait above also ends at its 60 s limit; this tells a phase that never began from one that
  // is running.
  ASSERT_TRUE(fs::exists(procedure_dir() / "slow.started"));
  auto t0 = Clock::now();
  w.shutdown();
  EXPECT_LT(Clock::now() - t0, 3s);
  job_thread.join();
  // The outer optional says that execute_job() returned at all, the inner Result that it returned
  // an error.
  ASSERT_TRUE(phase);
  ASSERT_FALSE(*phase);
  // A lost connection, whichever of gRPC's texts says so.
  EXPECT_TRUE(orchestrator::execution::has_crash_marker(phase->error())) << phase->error();
  // A job that begins after the stop finds the slot empty.
  Result<job::JobResult> after = w.execute_job(test_support::python_job("noop"), {});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "gRPC worker not started");
}

// The whole start, environment preparation included, with the real uv:
// the procedure folder gets its own .venv and the worker runs from it.
TEST_F(WorkerLifecycle, StartPreparesTheProcedureEnvironment) {
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
  Worker w(5, procedure_dir().string(), kSecret);
  // Without an app handle the script is the one beside the executable, which is what argv[1] is
  // compared with below.
  Status<> started = w.start(nullptr);
  ASSERT_TRUE(started) << started.error();
  std::vector<std::string> argv =
      nul_separated(test::read_proc_file("/proc/" + std::to_string(w.pid()) + "/cmdline"));
  ASSERT_FALSE(argv.empty());
  // The command line keeps the path the process was launched with, whereas its /proc exe link
  // would show the interpreter behind any links in .venv.
  EXPECT_EQ(argv[0], (procedure_dir() / ".venv/bin/python").string());
  EXPECT_EQ(argv[1], Worker::find_worker_script_cli().value().string());
  w.shutdown();
}

}  // namespace
}  // namespace zr::execution::worker
