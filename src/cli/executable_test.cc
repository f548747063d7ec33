// End-to-end tests of the zintrover-studio executable: its modes, its
// console output and the command-line run on fixture procedures, each in a
// temporary folder. The executable is the one built beside this test
// binary (ZR_TEST_EXECUTABLE overrides it); its Python programs sit in
// python/ beside it. Runs need `uv` on PATH.
//
// This process is a child subreaper, so a grandchild that the executable
// left behind would become our child and fail the test.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line_run.h"
#include "cli/console_logger.h"
#include "cli/modes.h"
#include "eventually.h"
#include "process/child_stream.h"
#include "process/command.h"
#include "process/run.h"
#include "proc_probe.h"
#include "test_dir.h"

namespace zr::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path executable() {
  if (const char* e = std::getenv("ZR_TEST_EXECUTABLE")) return e;
  return fs::read_symlink("/proc/self/exe").parent_path() / "zintrover-studio";
}

struct Ran {
  std::optional<int> code;
  std::optional<int> signal;
  std::string out;
  std::string err;
};

process::Command command(std::vector<std::string> args, const fs::path& cwd) {
  process::Command cmd(executable().string(), std::move(args));
  cmd.current_dir(cwd);
  cmd.remove_env(kLogFilterEnv).remove_env(kLogStyleEnv);
  cmd.set_env("UV_PYTHON_DOWNLOADS", "never").set_env("UV_SYSTEM_CERTS", "true");
  return cmd;
}

Ran run_exe(process::Command cmd, std::chrono::seconds limit = 120s) {
  auto out = process::run_to_end(std::move(cmd), {}, runtime::Deadline::after(limit));
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  if (!out) return {};
  Ran r;
  if (out->status.kind == process::ExitStatus::Kind::Exited) r.code = out->status.number;
  else r.signal = out->status.number;
  r.out = out->stdout_bytes;
  r.err = out->stderr_bytes;
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The message of a console line ("[time LEVEL target] message"), or "".
std::string message_of(const std::string& line, std::string_view level) {
  std::string tag = fmt::format(" {:<5} zintrover_studio_lib::cli] ", level);
  size_t at = line.find(tag);
  if (line.empty() || line[0] != '[' || at == std::string::npos) return "";
  return line.substr(at + tag.size());
}

std::vector<std::string> messages(const std::string& err, std::string_view level) {
  std::vector<std::string> out;
  for (const std::string& l : lines(err)) {
    std::string m = message_of(l, level);
    if (!m.empty()) out.push_back(m);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Runs `cmd` to its end, calling `on_tick` with its process id between its
// events (about every 50 ms) while it runs; collects its standard error.
// Gives up (and fails the test) after two minutes.
struct Watched {
  std::optional<process::ChildEvent> end;
  std::string err;
};
Watched run_watching(process::Command cmd, const std::function<void(pid_t)>& on_tick) {
  Watched w;
  auto stream = process::ChildStream::start(std::move(cmd));
  EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error());
  if (!stream) return w;
  const auto deadline = runtime::Deadline::after(120s);
  for (;;) {
    runtime::Received<process::ChildEvent> e = stream->next_until(runtime::Deadline::after(50ms));
    if (e.has_value()) {
      if (e.value->kind == process::ChildEvent::Kind::Terminated) {
        w.end = *e.value;
        return w;
      }
      if (e.value->kind == process::ChildEvent::Kind::Stderr) w.err += e.value->data + "\n";
    }
    if (deadline.expired()) {
      ADD_FAILURE() << "the executable did not end: " << w.err;
      return w;
    }
    on_tick(stream->pid());
  }
}

// A phase file for the run fixtures.
constexpr std::string_view kPhases = R"(import os, time

def passes(measurements):
    measurements.v = 3.3

def fails(measurements):
    measurements.v = 9.9
    return False

def out_of_limits(measurements):
    measurements.v = 9.9

def sets_another_key(measurements):
    measurements.vv = 3.3

def sleeps():
    open("started", "w").close()
    time.sleep(60)
)";

class Executable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  void SetUp() override {
    if (!fs::exists(executable())) FAIL() << "build the zintrover-studio target first: " << executable();
  }

  // No process of ours is left once the executable has ended: its
  // grandchildren would have been handed to this subreaper. One that had
  // already ended when it was handed over (a child killed by its parent's
  // death between fork and exec) arrives as a zombie; it is reaped here, as
  // any subreaper would, and only a live one fails the test.
  void TearDown() override {
    std::vector<test::ProcessInfo> left = live_children();
    (void)::zr::test::eventually([&] { return (left = live_children()).empty(); }, 20ms);
    for (const test::ProcessInfo& p : left) {
      ADD_FAILURE() << "process left behind: " << p.pid << " " << p.command;
      ::kill(p.pid, SIGKILL);
    }
  }

  static std::vector<test::ProcessInfo> live_children() {
    std::vector<test::ProcessInfo> live;
    for (const test::ProcessInfo& p : test::children_of(::getpid())) {
      if (p.state == 'Z') {
        ::waitpid(p.pid, nullptr, WNOHANG);
      } else {
        live.push_back(p);
      }
    }
    return live;
  }

  // The text of the run's report (of the last run folder listed when there
  // are several).
  std::string report_text() const {
    std::string report;
    for (const auto& e : fs::directory_iterator(dir_.path() / "reports")) {
      std::ifstream in(e.path() / "report.json");
      report.assign(std::istreambuf_iterator<char>(in), {});
    }
    return report;
  }

  test::TempDir dir_;
};

TEST_F(Executable, HelpPrintsUsageWithTheProgramAsInvoked) {
  const std::string exe = executable().string();
  const std::string usage = usage_text(exe);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"}, {"help", "run", "x.yaml"}}) {
    Ran r = run_exe(command(args, dir_.path()));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
  // "run" without a path: the usage, status 1, nothing logged.
  Ran r = run_exe(command({"run"}, dir_.path()));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, usage);
  EXPECT_EQ(r.err, "");

  // A relative program name shows as typed.
  process::Command rel = command({"help"}, executable().parent_path());
  rel.program = "./zintrover-studio";
  Ran relative = run_exe(std::move(rel));
  EXPECT_EQ(relative.out, usage_text("./zintrover-studio"));
}

TEST_F(Executable, EveryOtherArgumentListAsksForTheWindow) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--help"}, {"-h"}, {"HELP"}, {"Run", "p.yaml"}, {"p.yaml"}, {""}};
  for (const auto& args : cases) {
    Ran r = run_exe(command(args, dir_.path()));
    EXPECT_EQ(r.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zintrover-studio: cannot open the window: no display (is DISPLAY set?)\n");
  }
}

TEST_F(Executable, LoaderErrorsAreOneErrorLineAndStatus1) {
  dir_.write("bad_yaml.yaml", "name: [unclosed\n");
  dir_.write("rules.yaml", "name: ''\nversion: '1'\n");
  dir_.write("notes.txt", "name: a\n");
  dir_.write("noext", "name: a\n");
  fs::create_directories(dir_.path() / "folder.yaml");
  dir_.write("both.yaml",
             "name: a\nversion: '1'\nmain:\n  - name: Both\n    python: p:f\n    executable: {command: 'true'}\n");
  dir_.write("auto.yaml", "name: a\nversion: '1'\nunit:\n  auto_identify: true\n  serial_number: {}\n");
  struct Case {
    std::string file;
    std::string message;  // exact, or a prefix when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"missing.yaml", "Failed to load procedure: File not found: missing.yaml"},
      {"notes.txt", "Failed to load procedure: File must be a YAML file (.yaml or .yml)"},
      {"noext", "Failed to load procedure: File has no extension"},
      {"folder.yaml", "Failed to load procedure: Failed to read folder.yaml: Is a directory (os error 21)"},
      {"bad_yaml.yaml", "Failed to load procedure: Failed to parse YAML: ", true},
      {"rules.yaml", "Failed to load procedure: Validation failed: name: ", true},
      {"both.yaml",
       "Failed to load procedure: Phase 'Both' has both python and executable runtimes defined (only one allowed)"},
      {"auto.yaml",
       "Failed to load procedure: Validation failed: auto_identify requires serial_number.default_value to be set"},
  };
  for (const Case& c : cases) {
    Ran r = run_exe(command({"run", c.file}, dir_.path()));
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    std::vector<std::string> all = lines(r.err);
    ASSERT_EQ(all.size(), 1u) << c.file << ": " << r.err;
    std::string m = message_of(all[0], "ERROR");
    if (c.prefix) EXPECT_TRUE(m.starts_with(c.message)) << m;
    else EXPECT_EQ(m, c.message);
  }
  // Nothing was prepared: no Python project appeared.
  EXPECT_FALSE(fs::exists(dir_.path() / "pyproject.toml"));
}

TEST_F(Executable, FilterAndStyleVariables) {
  process::Command bad = command({"run", "missing.yaml"}, dir_.path());
  bad.set_env(kLogFilterEnv, "a=loud,error").set_env(kLogStyleEnv, "always");
  Ran r = run_exe(std::move(bad));
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> all = lines(r.err);
  ASSERT_EQ(all.size(), 2u) << r.err;
  EXPECT_EQ(all[0], "warning: invalid level 'loud' in filter directive 'a=loud', ignoring it");
  EXPECT_NE(all[1].find("\x1b[31mERROR\x1b[0m zintrover_studio_lib::cli] Failed to load procedure: "),
            std::string::npos)
      << all[1];

  process::Command off = command({"run", "missing.yaml"}, dir_.path());
  off.set_env(kLogFilterEnv, "off").set_env(kLogStyleEnv, "never");
  Ran quiet = run_exe(std::move(off));
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(Executable, BlankSlotKeyAfterTheWorkersStarted) {
  dir_.write("p.yaml",
             "name: Blank\nversion: '1'\nexecution:\n  workers: 1\n  slots:\n    - {key: ok, name: OK}\n"
             "    - {key: '   ', name: Blank}\nmain:\n  - {name: P, python: 'phases:passes'}\n");
  dir_.write("phases.py", kPhases);
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(messages(r.err, "ERROR"), std::vector<std::string>{"Slot names cannot be empty"}) << r.err;
  EXPECT_TRUE(messages(r.err, "INFO").empty()) << r.err;
  EXPECT_TRUE(fs::exists(dir_.path() / ".venv")) << "the workers should have been started first";
}

// An interrupt while the environment is prepared and the workers start:
// SIGTERM once (the kill path, then 143), and SIGINT twice (the second one
// kills every child group at once, 130). Nothing is left either way.
TEST_F(Executable, InterruptWhileStartingKillsEverything) {
  dir_.write("p.yaml", "name: Start\nversion: '1'\nexecution: {workers: 4}\nmain:\n  - {name: S, python: 'phases:sleeps'}\n");
  dir_.write("phases.py", kPhases);
  struct Case {
    int signal;
    int times;
    int status;
    std::string name;
  };
  for (const Case& c : {Case{SIGTERM, 1, 143, "SIGTERM"}, Case{SIGINT, 2, 130, "SIGINT"}}) {
    auto stream = process::ChildStream::start(command({"run", "p.yaml"}, dir_.path()));
    ASSERT_TRUE(stream.has_value()) << stream.error();
    std::string err;
    bool sent = false;
    std::optional<process::ChildEvent> end;
    const auto deadline = runtime::Deadline::after(120s);
    for (;;) {
      runtime::Received<process::ChildEvent> e = stream->next_until(deadline);
      ASSERT_TRUE(e.has_value()) << "the executable did not end: " << err;
      if (e.value->kind == process::ChildEvent::Kind::Terminated) {
        end = *e.value;
        break;
      }
      if (e.value->kind == process::ChildEvent::Kind::Stderr) err += e.value->data + "\n";
      if (!sent && err.find("Running uv sync") != std::string::npos) {
        for (int i = 0; i < c.times; ++i) ASSERT_EQ(::kill(stream->pid(), c.signal), 0);
        sent = true;
      }
    }
    EXPECT_TRUE(sent) << err;
    EXPECT_EQ(end->code, c.status) << err;
    EXPECT_TRUE(contains(messages(err, "WARN"), "Received " + c.name + ": killing the run's processes")) << err;
    EXPECT_FALSE(fs::exists(dir_.path() / "started"));
  }
}

// ---- Whole runs ----

TEST_F(Executable, PassingRunWithoutExecutionSection) {
  dir_.write("p.yaml",
             "name: Pass\nversion: '1'\nmain:\n  - name: P\n    python: 'phases:passes'\n    measurements:\n"
             "      - name: v\n        unit: V\n        validators: [{operator: '<=', expected_value: 5}]\n");
  dir_.write("phases.py", kPhases);
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(messages(r.err, "WARN"),
            std::vector<std::string>{"No execution section found in procedure, defaulting to 8 workers"});
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Workers: 8 | Slots: 1")) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: PASSED (1 passed, 0 failed)")) << r.err;
  int reports = 0;
  for (const auto& e : fs::directory_iterator(dir_.path() / "reports")) {
    EXPECT_TRUE(e.path().filename().string().ends_with("_SLOT_1")) << e.path();
    EXPECT_TRUE(fs::exists(e.path() / "report.json")) << e.path();
    ++reports;
  }
  EXPECT_EQ(reports, 1);

  // With the filter at "warn" the result line is gone; the status still tells.
  process::Command warn = command({"run", "p.yaml"}, dir_.path());
  warn.set_env(kLogFilterEnv, "warn");
  Ran quiet = run_exe(std::move(warn));
  EXPECT_EQ(quiet.code, 0);
  EXPECT_TRUE(messages(quiet.err, "INFO").empty()) << quiet.err;
}

TEST_F(Executable, FailingRunWithSeveralSlots) {
  dir_.write("p.yaml",
             "name: Fail\nversion: '1'\nexecution:\n  workers: 2\n  on_first_failure: continue\n  slots:\n"
             "    - {key: left, name: Left Bay}\n    - {name: Right Bay}\n"
             "main:\n  - name: P\n    python: 'phases:fails'\n    then: {fail: continue}\n    measurements:\n"
             "      - name: v\n        validators: [{operator: '<=', expected_value: 5}]\n");
  dir_.write("phases.py", kPhases);
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Workers: 2 | Slots: 2")) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: FAILED (0 passed, 2 failed)")) << r.err;
  std::vector<std::string> slots;
  for (const auto& e : fs::directory_iterator(dir_.path() / "reports")) {
    std::string name = e.path().filename().string();
    slots.push_back(name.substr(name.rfind("_RUN_") + 14));
    EXPECT_TRUE(fs::exists(e.path() / "report.json")) << e.path();
  }
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::string>{"left", "right_bay"}));
}

// A measurement outside its limits, and a limited one the phase never set
// (a typo in its key), fail the run: the phase returned normally, yet its
// attempt counts as failed. The unset one is in the report, not measured.
TEST_F(Executable, AMeasurementOutsideItsLimitsOrNeverSetFailsTheRun) {
  struct Case {
    const char* callable;
    const char* outcome;
  } cases[] = {{"out_of_limits", "FAIL"}, {"sets_another_key", "UNSET"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callable);
    fs::remove_all(dir_.path() / "reports");
    dir_.write("p.yaml", std::string("name: Limit\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - name: P\n"
                                     "    python: 'phases:") +
                             c.callable +
                             "'\n    measurements:\n"
                             "      - name: v\n        validators: [{operator: '<=', expected_value: 5}]\n");
    dir_.write("phases.py", kPhases);
    Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: FAILED (0 passed, 1 failed)")) << r.err;
    std::string report;
    for (const auto& e : fs::directory_iterator(dir_.path() / "reports")) {
      std::ifstream in(e.path() / "report.json");
      report.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(report.find("\"outcome\": \"fail\""), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("\"outcome\": \"") + c.outcome + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"name\": \"v\""), std::string::npos) << report;
  }
}

// "passed" counts only the jobs whose final attempt passed: a job that the
// first failure cancelled is not one.
TEST_F(Executable, CancelledJobsAreNotCountedAsPassed) {
  dir_.write("p.yaml",
             "name: Cancel\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - {name: F, python: 'phases:fails'}\n"
             "  - {name: Later, python: 'phases:passes', depends_on: [f]}\n  - {name: Ok, python: 'phases:passes', "
             "depends_on: [f]}\n");
  dir_.write("phases.py", kPhases);
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: FAILED (0 passed, 1 failed)")) << r.err;
}

// A report folder that cannot be made: the run still runs, but it cannot
// pass: exit status 1 after the result line, and the message names the
// folder.
TEST_F(Executable, ARunWithoutItsReportFolderFails) {
  dir_.write("p.yaml", "name: Pass\nversion: '1'\nmain:\n  - {name: P, python: 'phases:passes'}\n");
  dir_.write("phases.py", kPhases);
  dir_.write("reports", "a file where the reports folder belongs\n");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 1) << r.err;
  const std::vector<std::string> errors = messages(r.err, "ERROR");
  const std::string expected = "Failed to create report writers: Failed to create report directory " +
                               (dir_.path() / "reports").string() + ": ";
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& m) { return m.starts_with(expected); }))
      << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: PASSED (1 passed, 0 failed)")) << r.err;
}

// Processes that a phase starts and leaves behind, in sessions of their own
// (beyond any group kill): the back end adopts them as they are orphaned,
// reaps one that ends during the run, and kills the rest when the run ends.
TEST_F(Executable, ProcessesAPhaseLeavesBehindAreReapedAndEndWithTheRun) {
  dir_.write("p.yaml",
             "name: Escape\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - name: P\n"
             "    python: 'escape:escapes'\n");
  dir_.write("escape.py", R"py(import os, subprocess, time

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None

def escapes():
    # Orphaned at once (its shell exits), ends after 0.2 s: reaped, so it
    # does not stay a zombie.
    out = subprocess.run(["sh", "-c", "setsid sleep 0.2 </dev/null >/dev/null 2>&1 & echo $!"],
                         capture_output=True, text=True, check=True).stdout
    short = int(out)
    deadline = time.monotonic() + 10
    while state(short) is not None and time.monotonic() < deadline:
        time.sleep(0.05)
    if state(short) is not None:
        return False
    # Orphaned when the worker exits at the end of the run.
    long = subprocess.Popen(["sleep", "300"], start_new_session=True, **QUIET)
    with open("escaped.pid", "w") as f:
        f.write(str(long.pid))
)py");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: PASSED (1 passed, 0 failed)")) << r.err;
  ASSERT_TRUE(fs::exists(dir_.path() / "escaped.pid")) << r.err;
  const pid_t escaped = std::stoi(dir_.read("escaped.pid"));
  EXPECT_TRUE(test::is_dead(escaped)) << "pid " << escaped << " outlived the executable";
}

// What a phase and a plug find listening in their own process, and what
// another account reaches of it: nothing (the children listen on Unix
// sockets in a folder only the user can enter; a port on 127.0.0.1 would
// take anyone's connections, 1,100 of them a child's every descriptor).
constexpr std::string_view kListeners = R"py(import json, os, subprocess

def listeners():
    """[kind, address] of every socket this process listens on."""
    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/self/net/{table}") as f:
            for row in list(f)[1:]:
                cols = row.split()
                if cols[3] == "0A" and cols[9] in inodes:
                    found.append(["tcp", int(cols[1].rsplit(":", 1)[1], 16)])
    with open("/proc/self/net/unix") as f:
        for row in list(f)[1:]:
            cols = row.split()
            if len(cols) >= 8 and int(cols[3], 16) & 0x10000 and cols[6] in inodes:
                found.append(["unix", cols[7]])
    return found

ATTACK = """
import json, socket, sys
reached = []
for kind, where in json.loads(sys.argv[1]):
    s = socket.socket(socket.AF_INET if kind == "tcp" else socket.AF_UNIX)
    try:
        s.connect(("127.0.0.1", where) if kind == "tcp" else where)
        reached.append(where)
    except OSError:
        pass
print(json.dumps(reached))
"""

def reached_by_nobody(addresses):
    out = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", ATTACK,
         json.dumps(addresses)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)
)py";

TEST_F(Executable, AnotherAccountCannotConnectToWorkersOrPlugs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another account with setpriv";
  if (!fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs setpriv and python3";
  dir_.write("p.yaml",
             "name: Others\nversion: '1'\nexecution: {workers: 1}\n"
             "plugs:\n  - {name: Probe, key: probe, python: 'plugs/probe.py:Probe', scope: all}\n"
             "main:\n  - name: P\n    python: 'attack:from_another_account'\n");
  dir_.write("plugs/probe.py", std::string(kListeners) + "\nclass Probe:\n    def listening(self):\n"
                                                   "        return listeners()\n");
  dir_.write("attack.py", std::string(kListeners) + R"py(
import stat

def from_another_account(probe, logs):
    mine, plugs = listeners(), probe.listening()
    logs.info(f"worker: {mine}, plug: {plugs}")
    if not mine or not plugs:
        return False
    for kind, where in mine + plugs:
        if kind != "unix" or stat.S_IMODE(os.stat(os.path.dirname(where)).st_mode) != 0o700:
            return False
    reached = reached_by_nobody(mine + plugs)
    logs.info(f"reached by another account: {reached}")
    return not reached and probe.listening() == plugs
)py");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: PASSED (1 passed, 0 failed)")) << r.err;
  const std::string report = report_text();
  EXPECT_NE(report.find("reached by another account: []"), std::string::npos) << report;
}

// The children's socket folder: made in TMPDIR (without XDG_RUNTIME_DIR) and
// gone after the run; in a temporary folder too deep for a Unix socket
// address, the start of the first worker fails with a text that names the
// folder and what to do.
TEST_F(Executable, TheSocketFolderIsRemovedAfterTheRunAndATooDeepOneIsNamed) {
  dir_.write("p.yaml", "name: Deep\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - name: P\n"
                       "    python: 'phases:passes'\n");
  dir_.write("phases.py", kPhases);
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  process::Command ok = command({"run", "p.yaml"}, dir_.path());
  ok.remove_env("XDG_RUNTIME_DIR").set_env("TMPDIR", tmp.string());
  Ran passed = run_exe(std::move(ok));
  EXPECT_EQ(passed.code, 0) << passed.err;
  for (const auto& e : fs::directory_iterator(tmp)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("zintrover-studio-")) << e.path();  // uv's lock may stay
  }

  const fs::path deep = dir_.path() / std::string(100, 'd');
  fs::create_directories(deep);
  process::Command cmd = command({"run", "p.yaml"}, dir_.path());
  cmd.remove_env("XDG_RUNTIME_DIR").set_env("TMPDIR", deep.string());
  Ran r = run_exe(std::move(cmd));
  EXPECT_EQ(r.code, 1) << r.err;
  const std::string templ = (deep / "zintrover-studio-XXXXXX").string();
  EXPECT_NE(r.err.find(fmt::format("Failed to spawn gRPC process: the folder for the children's sockets, {}, is too "
                                   "long for a Unix socket path ({} of at most 107 bytes with the socket's name); "
                                   "set TMPDIR to a shorter folder",
                                   templ, templ.size() + 11)),
            std::string::npos)
      << r.err;
}

// A text that UTF-8 cannot encode (a lone surrogate, as a file name read
// with surrogateescape gives) in a measurement: the value gets U+FFFD in
// its place, the rest of the result is kept, and the phase's log says which
// value was changed.
TEST_F(Executable, AnUnencodableMeasurementTextIsRepairedAndTheResultKept) {
  dir_.write("p.yaml", "name: Text\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - name: P\n"
                       "    python: 'texts:lone_surrogate'\n");
  dir_.write("texts.py", R"py(def lone_surrogate(measurements, logs):
    measurements.label = b"bad \xff text".decode("utf-8", "surrogateescape")
    measurements.volts = 3.3
    logs.info("kept")
)py");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string report = report_text();
  EXPECT_NE(report.find("\"String\": \"bad \xEF\xBF\xBD text\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"Numeric\": 3.3"), std::string::npos) << report;
  EXPECT_NE(report.find("\"kept\""), std::string::npos) << report;
  EXPECT_NE(report.find("Measurement 'label': 1 character that UTF-8 cannot encode (lone surrogates) replaced by "
                        "U+FFFD"),
            std::string::npos)
      << report;
}

// A plug and a phase that close their standard output and error and then
// print: what they print goes nowhere, and their gRPC connections (the
// next sockets opened would have taken descriptors 1 and 2) stay intact.
TEST_F(Executable, ClosedStandardStreamsNeverCarryPrintsIntoGrpc) {
  dir_.write("p.yaml",
             "name: Quiet\nversion: '1'\nexecution: {workers: 1}\n"
             "plugs:\n  - {name: Noisy, key: noisy, python: 'plugs/noisy.py:Noisy', scope: all}\n"
             "main:\n  - name: P\n    python: 'loud:closes_then_prints'\n");
  dir_.write("plugs/noisy.py", R"py(import os, sys

class Noisy:
    def __init__(self):
        open(1, "w").close()
        os.close(2)

    def shout(self):
        os.write(1, b"plug text on descriptor 1 " * 4000)
        print("plug text " * 10000, flush=True)
        return 7
)py");
  dir_.write("loud.py", R"py(import os, sys

def closes_then_prints(noisy):
    os.closerange(1, 3)
    first = noisy.shout()  # the connection to the plug opens now
    print("phase text " * 10000, flush=True)
    os.write(2, b"phase text on descriptor 2 " * 4000)
    return first == 7 and noisy.shout() == 7
)py");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: PASSED (1 passed, 0 failed)")) << r.err;
}

// A process a phase starts that, once adopted by the back end, tries to join
// the back end's own process group (which the clean-up leaves alone, as the
// web engine's helpers live there): it cannot, and it ends with the run.
TEST_F(Executable, AProcessThatTriesToJoinTheStudiosGroupEndsWithTheRun) {
  dir_.write("p.yaml",
             "name: Join\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - name: P\n"
             "    python: 'join:joins'\n");
  dir_.write("joiner.py", R"py(import os, sys, time

# Forks and exits, so the fork is orphaned and adopted by the back end (a
# subreaper); the fork then moves into its new parent's group. The first
# parent's pid is taken before the fork: on a busy machine it may have exited
# before the fork first runs.
parent = os.getpid()
if os.fork() == 0:
    while os.getppid() == parent:
        time.sleep(0.01)
    try:
        os.setpgid(0, os.getpgid(os.getppid()))
        how = "joined"
    except OSError as exc:
        how = exc.strerror
    with open("joiner.tmp", "w") as f:
        f.write(f"{os.getpid()} {how}")
    os.rename("joiner.tmp", "joiner.pid")
    time.sleep(300)
)py");
  dir_.write("join.py", R"py(import os, subprocess, sys, time

def joins():
    subprocess.run([sys.executable, "joiner.py"], stdin=subprocess.DEVNULL, check=True)
    while not os.path.exists("joiner.pid"):
        time.sleep(0.02)
)py");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(fs::exists(dir_.path() / "joiner.pid")) << r.err;
  const std::string joiner = dir_.read("joiner.pid");
  const pid_t pid = std::stoi(joiner);
  EXPECT_TRUE(test::is_dead(pid)) << "pid " << pid << " outlived the executable (" << joiner << ")";
}

// Every example, copied to a temporary folder, passes with one report per
// slot.
TEST_F(Executable, ExamplesPass) {
  const fs::path examples = fs::path(ZR_SOURCE_DIR) / "examples";
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    const fs::path copy = dir_.path() / name;
    fs::create_directories(copy);
    // The committed files only: what a run leaves behind is skipped.
    for (auto it = fs::recursive_directory_iterator(entry.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string leaf = it->path().filename().string();
      if (leaf == ".venv" || leaf == "reports" || leaf == "uv.lock" || leaf == "__pycache__") {
        it.disable_recursion_pending();
        continue;
      }
      const fs::path rel = fs::relative(it->path(), entry.path());
      if (it->is_directory()) fs::create_directories(copy / rel);
      else fs::copy_file(it->path(), copy / rel);
    }
    Ran r = run_exe(command({"run", "procedure.yaml"}, copy));
    EXPECT_EQ(r.code, 0) << name << ":\n" << r.err;
    std::vector<std::string> results;
    for (const std::string& m : messages(r.err, "INFO"))
      if (m.starts_with("Result: ")) results.push_back(m);
    ASSERT_EQ(results.size(), 1u) << name << ":\n" << r.err;
    EXPECT_TRUE(results[0].starts_with("Result: PASSED (")) << name << ": " << results[0];
    int reports = 0;
    for (const auto& run : fs::directory_iterator(copy / "reports")) {
      EXPECT_TRUE(fs::exists(run.path() / "report.json")) << run.path();
      ++reports;
    }
    EXPECT_EQ(reports, name == "power_board" ? 2 : 1) << name;
  }
}

TEST_F(Executable, SigintMidRunKillsEverythingAndExits130) {
  dir_.write("p.yaml", "name: Long\nversion: '1'\nexecution: {workers: 2}\nmain:\n  - {name: S, python: 'phases:sleeps'}\n");
  dir_.write("phases.py", kPhases);
  bool sent = false;
  const auto started = dir_.path() / "started";
  auto [end, err] = run_watching(command({"run", "p.yaml"}, dir_.path()), [&](pid_t pid) {
    if (!sent && fs::exists(started)) {
      ASSERT_EQ(::kill(pid, SIGINT), 0);
      sent = true;
    }
  });
  ASSERT_TRUE(end) << err;
  EXPECT_TRUE(sent) << err;
  EXPECT_EQ(end->code, 130) << err;
  EXPECT_TRUE(contains(messages(err, "ERROR"), "Run interrupted by SIGINT")) << err;
  // The reports are written once, after the kill closed every job.
  size_t saved = 0;
  for (const std::string& l : lines(err)) saved += l.find("] Test report saved: ") != std::string::npos;
  EXPECT_EQ(saved, 1u) << err;
  for (const auto& e : fs::directory_iterator(dir_.path() / "reports"))
    EXPECT_TRUE(fs::exists(e.path() / "report.json")) << "the started slot's report is finalised: " << e.path();
}

// Another account on the machine: `nobody`, through setpriv (as root only).
constexpr std::string_view kNobody = "65534";

Ran as_nobody(std::vector<std::string> args) {
  std::vector<std::string> full = {fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
                                   "--clear-groups"};
  full.insert(full.end(), args.begin(), args.end());
  return run_exe(process::Command("setpriv", std::move(full)), 30s);
}

// The one entry of `folder` (a run directory), or an empty path.
fs::path only_entry(const fs::path& folder) {
  std::error_code ec;
  fs::path found;
  for (const auto& e : fs::directory_iterator(folder, ec)) found = e.path();
  return found;
}

// A run in a team folder that every account may write (no sticky bit):
// while the phase runs, another account moves the new run directory aside
// and puts its own in its place, holding report.json as a link to a file of
// the engineer. The report never goes through the link: the run keeps
// writing into the folder it made (under the name it was moved to).
TEST_F(Executable, AReportIsNeverWrittenThroughAnotherAccountsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  ::chmod(dir_.path().c_str(), 0777);
  dir_.write("p.yaml", "name: Team\nversion: '1'\nexecution: {workers: 1}\nmain:\n  - {name: W, python: 'waits:waits'}\n");
  dir_.write("waits.py", R"py(import os, time

def waits():
    deadline = time.monotonic() + 60
    while not os.path.exists("go") and time.monotonic() < deadline:
        time.sleep(0.05)
)py");
  const fs::path victim = dir_.write("home/.bashrc", "the engineer's own file\n");
  fs::create_directories(dir_.path() / "reports");
  ::chmod((dir_.path() / "reports").c_str(), 0777);

  fs::path run_dir;
  auto [end, err] = run_watching(command({"run", "p.yaml"}, dir_.path()), [&](pid_t) {
    if (!run_dir.empty() || (run_dir = only_entry(dir_.path() / "reports")).empty()) return;
    const std::string swap = "mv \"$1\" \"$1.taken\" && mkdir \"$1\" && ln -s \"$2\" \"$1/report.json\"";
    Ran r = as_nobody({"sh", "-c", swap, "sh", run_dir.string(), victim.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    dir_.write("go", "");
  });
  ASSERT_TRUE(end) << err;
  ASSERT_FALSE(run_dir.empty()) << err;
  EXPECT_EQ(end->code, 0) << err;
  EXPECT_EQ(dir_.read("home/.bashrc"), "the engineer's own file\n");
  EXPECT_TRUE(fs::is_symlink(run_dir / "report.json"));
  EXPECT_TRUE(fs::is_regular_file(run_dir.string() + ".taken/report.json")) << err;
}

// A small file system of its own, mounted on `at` and filled up (root only);
// unmounted when it goes.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    auto mounted = process::run_to_end(process::Command("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", at.string()}));
    if (!mounted || mounted->status.code() != 0) return;
    mounted_ = true;
    // Fills every block; the folder can still take new (empty) entries.
    (void)process::run_to_end(
        process::Command("dd", {"if=/dev/zero", "of=" + (at / "filler").string(), "bs=4k", "status=none"}));
  }
  ~FullDisk() {
    if (mounted_) (void)process::run_to_end(process::Command("umount", {at_.string()}));
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// With the reports folder on a full disk, a run whose report cannot be
// written is an error run: the result line says FAILED, an error line names
// the report file and the system's text, and the status is 1. A phase whose
// attachment could not be stored fails, and no partial attachment is left.
TEST_F(Executable, ARunWhoseReportCannotBeWrittenFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    std::string phase;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"def phase():\n    pass\n", "Result: FAILED (1 passed, 0 failed)"},
      {"def phase(run):\n    run.attach_data(b'x' * 100000, 'scope.bin')\n", "Result: FAILED (0 passed, 1 failed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    test::TempDir dir;
    dir.write("p.yaml", "name: Full\nversion: '1'\nmain:\n  - {name: P, python: 'phases:phase'}\n");
    dir.write("phases.py", c.phase);
    FullDisk disk(dir.path() / "reports");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    Ran r = run_exe(command({"run", "p.yaml"}, dir.path()));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(messages(r.err, "INFO"), c.result)) << r.err;
    const fs::path run_dir = [&] {
      for (const auto& e : fs::directory_iterator(dir.path() / "reports"))
        if (e.path().filename() != "filler") return e.path();
      return fs::path();
    }();
    ASSERT_FALSE(run_dir.empty()) << r.err;
    const std::string line = fmt::format("Failed to generate test report for slot SLOT_1: Failed to write report: "
                                         "cannot write {}: No space left on device",
                                         (run_dir / "report.json").string());
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(only_entry(run_dir), fs::path()) << "nothing is left in the run directory";
  }
}

// Attachment names that would put a line feed, an escape or a reordering
// mark into a file name, or pass the system's name length, are refused with
// an error naming the attachment, and fail their phase.
TEST_F(Executable, AttachmentNamesThatCannotNameAFileAreRefused) {
  dir_.write("p.yaml",
             "name: Names\nversion: '1'\nexecution: {workers: 1}\nmain:\n"
             "  - {name: LF, python: 'phases:lf', then: {error: continue}}\n"
             "  - {name: ESC, python: 'phases:esc', then: {error: continue}}\n"
             "  - {name: BIDI, python: 'phases:bidi', then: {error: continue}}\n"
             "  - {name: LONG, python: 'phases:long', then: {error: continue}}\n"
             "  - {name: OK, python: 'phases:fine'}\n");
  dir_.write("phases.py", R"py(
def lf(run):
    run.attach_data(b'1', 'a\nb.txt')

def esc(run):
    run.attach_data(b'1', '\x1b[31mred.txt')

def bidi(run):
    run.attach_data(b'1', 'report\u202etxt.exe')

def long(run):
    run.attach_data(b'1', 'n' * 300)

def fine(run):
    run.attach_data(b'1', 'scope.txt')
)py");
  Ran r = run_exe(command({"run", "p.yaml"}, dir_.path()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(messages(r.err, "INFO"), "Result: FAILED (1 passed, 4 failed)")) << r.err;
  for (const std::string& refused :
       {std::string(R"(Invalid attachment name "a\u{a}b.txt": it holds a control character)"),
        std::string(R"(Invalid attachment name "\u{1b}[31mred.txt": it holds a control character)"),
        std::string(R"(Invalid attachment name "report\u{202e}txt.exe": it holds a mark that reorders text)"),
        fmt::format(R"(Invalid attachment name "{}": it is 300 bytes long, longer than 246 bytes)", std::string(300, 'n'))})
    EXPECT_NE(r.err.find(refused), std::string::npos) << refused << "\n" << r.err;
  const fs::path run_dir = only_entry(dir_.path() / "reports");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(run_dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << r.err;
  EXPECT_TRUE(names[0].ends_with("_scope.txt")) << names[0];
  EXPECT_EQ(names[1], "report.json");
}

// The desktop application's one-instance lock and socket: with no runtime
// folder they live in the user's cache folder, and a bridge file's own
// instance is no longer beside the bridge file, where another account may
// have made a file of that name first. Either way the start goes on to the
// window (here: no display).
TEST_F(Executable, AnotherAccountsFilesDoNotStopTheDesktopStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const fs::path home = dir_.path() / "home";
  fs::create_directories(home);
  const fs::path shared = dir_.path() / "shared";
  fs::create_directories(shared);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(shared.c_str(), 0777);
  const fs::path bridge = shared / "bridge.json";
  Ran planted = as_nobody({"mkdir", "-m", "0700", bridge.string() + ".instance"});
  ASSERT_EQ(planted.code, 0) << planted.err;

  // The desktop application without a display or a runtime folder.
  auto desktop = [&](const fs::path& home_dir, std::optional<fs::path> bridge_file) {
    process::Command cmd = command({}, dir_.path());
    cmd.remove_env("DISPLAY").remove_env("WAYLAND_DISPLAY").remove_env("XDG_RUNTIME_DIR").remove_env("XDG_CACHE_HOME");
    cmd.set_env("HOME", home_dir.string());
    if (bridge_file) cmd.set_env("ZINTROVER_TEST_BRIDGE", bridge_file->string());
    else cmd.remove_env("ZINTROVER_TEST_BRIDGE");
    return run_exe(std::move(cmd), 60s);
  };
  const std::string no_display = "zintrover-studio: cannot open the window: no display (is DISPLAY set?)\n";
  EXPECT_EQ(desktop(home, std::nullopt).err, no_display);
  EXPECT_EQ(desktop(home, bridge).err, no_display);
  const fs::path folder = home / ".cache/zintrover-studio/instance";
  EXPECT_TRUE(fs::exists(folder / "instance.lock"));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  // Even a folder of another account where ours belongs (a home shared on
  // purpose) only costs the one-instance check, with a warning.
  const fs::path shared_home = shared / "home";
  Ran made = as_nobody({"mkdir", "-p", "-m", "0777", (shared_home / ".cache/zintrover-studio/instance").string()});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(desktop(shared_home, std::nullopt).err,
            fmt::format("zintrover-studio: warning: {} is not a folder of this user; starting without the "
                        "one-instance check\n",
                        (shared_home / ".cache/zintrover-studio/instance").string()) +
                no_display);
}

}  // namespace
}  // namespace zr::cli
