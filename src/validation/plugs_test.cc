// Plug inference with the real uv and the procedure's own interpreter.
#include "validation/plugs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "process/program_path.h"
#include "procedure/schema/procedure.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::validation {
namespace {

namespace fs = std::filesystem;
using procedure::schema::ProcedureDefinition;
using namespace std::chrono_literals;

ProcedureDefinition read(const std::string& text) {
  auto y = procedure::schema::read_procedure_yaml(text);
  EXPECT_TRUE(y) << y.error();
  return ProcedureDefinition::from(std::move(*y));
}

// Declares one plug with an explicit key and one with just a name, so the expected maps also cover
// a derived key: PSU is matched as psu. All phases go into `main` in the order given, which
// decides which of two equal names is the later one.
std::string procedure_text(const std::vector<std::pair<std::string, std::string>>& phases) {
  std::string text = "name: P\nversion: '1'\nplugs:\n  - key: dmm\n    name: Meter\n    python: plugs.py:Dmm\n"
                     "  - name: PSU\n    python: plugs.py:Psu\nmain:\n";
  for (const auto& [name, python] : phases) text += "  - name: " + name + "\n    python: '" + python + "'\n";
  return text;
}

// Each definition has one parameter shape. In positional_only, dmm stands before the slash and is
// not counted, while psu is. `nested` exists as a method and at module level; the module-level one
// must win although it comes later in the text.
constexpr std::string_view kModule =
    "def measure(run, DMM, fixture):\n    pass\n\n"
    "async def async_phase(dmm):\n    pass\n\n"
    "class Fixture:\n    def __init__(self, dmm):\n        pass\n\n"
    "def positional_only(dmm, /, psu, *, other=None):\n    pass\n\n"
    "def keyword_only(run, *, dmm):\n    pass\n\n"
    "def twice(dmm, Dmm, ui, measurements, logs, unit):\n    pass\n\n"
    "class Holder:\n    def nested(self, psu):\n        pass\n\n"
    "def nested(dmm):\n    pass\n";

class PlugInference : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing uv shows up as this
    // one message. The variables below are set with overwrite 0, so values already in the
    // environment win.
    ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
    ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
    ::setenv("UV_SYSTEM_CERTS", "true", 0);
    dir_.write("plugs.py", "class Dmm: pass\nclass Psu: pass\n");
    dir_.write("phases/meas.py", kModule);
    dir_.write("phases/psu_check.py", "def psu_check(psu, dmm):\n    pass\n");
    dir_.write("phases/dotted.py", "def run(PSU):\n    pass\n");
    // Left without its closing bracket on purpose: a module that does not parse must cost its own
    // phase the plugs and leave the other phases alone.
    dir_.write("phases/broken.py", "def run(dmm:\n");
  }
  test::TempDir dir_;
};

TEST_F(PlugInference, MatchesOrdinaryPositionalParameters) {
  const std::string text = procedure_text({
      {"Measure", "phases/meas.py:measure"},
      {"Async", "phases/meas.py:async_phase"},
      {"Class", "phases/meas.py:Fixture"},
      {"Positional Only", "phases/meas.py:positional_only"},
      {"Keyword Only", "phases/meas.py:keyword_only"},
      {"Twice", "phases/meas.py:twice"},
      {"Nested", "phases/meas.py:nested"},
      {"No Colon", "phases/psu_check.py"},
      {"Dotted", "phases.dotted:run"},
      {"Broken", "phases/broken.py:run"},
      {"Unresolved", "phases/none.py:run"},
      {"Same", "phases/psu_check.py"},
      {"Same", "phases.dotted:run"},
      {"Kept", "phases/meas.py:measure"},
      {"Kept", "phases/meas.py:keyword_only"},
  });
  const ProcedureDefinition procedure = read(text);
  // Async, Class, Keyword Only, Broken and Unresolved are missing because a phase without plugs
  // gets no entry. Same holds the result of its second phase; Kept holds that of its first, since
  // the second found nothing.
  const PhasePlugs want = {
      {"Measure", {"dmm"}},
      {"Positional Only", {"psu"}},
      {"Twice", {"dmm", "dmm"}},
      {"Nested", {"dmm"}},
      {"No Colon", {"psu", "dmm"}},
      {"Dotted", {"psu"}},
      {"Same", {"psu"}},
      {"Kept", {"dmm"}},
  };
  EXPECT_EQ(extract_phase_plugs(procedure, dir_.path(), nullptr), want);
  // The directory starts without an environment, so this shows that the call prepared one there.
  EXPECT_TRUE(fs::exists(dir_.path() / ".venv"));

  // The same records in several runs give the same map.
  const auto batches = module_record_batches(procedure, dir_.path(), 400);
  // Makes sure the small limit really splits the records; otherwise the comparison below would
  // repeat the single run above.
  EXPECT_GT(batches.size(), 3u);
  for (const auto& b : batches) EXPECT_LE(b.json.size(), 400u);
  EXPECT_EQ(extract_phase_plugs(procedure, dir_.path(), nullptr, {}, {.max_argument_bytes = 400}), want);
}

// 2,000 phases over 200 modules: the records need several arguments.
TEST_F(PlugInference, LargeProcedure) {
  std::vector<std::pair<std::string, std::string>> phases;
  // Each of the 200 modules defines f0 to f9, which gives one function per phase.
  for (int m = 0; m < 200; ++m) {
    std::string module;
    for (int f = 0; f < 10; ++f) module += "def f" + std::to_string(f) + "(run, dmm, psu):\n    pass\n\n";
    dir_.write("phases/m" + std::to_string(m) + ".py", module);
  }
  // Phase i uses module i % 200 and function i / 200, so Phase 1999 is f9 in m199.py. Phases that
  // share a module lie 200 apart, so grouping by module reorders the records and the answers have
  // to be put back in order.
  for (int i = 0; i < 2000; ++i)
    phases.push_back({"Phase " + std::to_string(i),
                      "phases/m" + std::to_string(i % 200) + ".py:f" + std::to_string(i / 200)});
  const ProcedureDefinition procedure = read(procedure_text(phases));
  const PlugInferenceLimits limits;
  // Guards the premise of the test: with the default limit the records must not fit one argument.
  EXPECT_GT(module_record_batches(procedure, dir_.path(), limits.max_argument_bytes).size(), 1u);
  const PhasePlugs got = extract_phase_plugs(procedure, dir_.path(), nullptr);
  ASSERT_EQ(got.size(), 2000u);
  EXPECT_EQ(got.at("Phase 1999"), (std::vector<std::string>{"dmm", "psu"}));
}

// Code that runs at the start-up of the interpreter given the inference
// program (a .pth file of its environment; uv's own queries of the
// interpreter are left alone).
class PlugInferenceStartUp : public PlugInference {
 protected:
  void SetUp() override {
    PlugInference::SetUp();
    procedure_ = read(procedure_text({{"Measure", "phases/meas.py:measure"}}));
    // The start-up file can be placed only once the environment exists, so a normal run comes
    // first. It also shows that the procedure gives one phase with plugs before anything is
    // disturbed.
    ASSERT_EQ(extract_phase_plugs(procedure_, dir_.path(), nullptr).size(), 1u);  // prepares .venv
    // The folder above site-packages carries the Python version in its name, so it is searched for
    // rather than spelled out.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / ".venv/lib"))
      if (e.path().filename() == "site-packages") site_ = e.path();
    ASSERT_FALSE(site_.empty());
  }
  // Python's `site` module executes a .pth line that begins with `import`. The inference program
  // is passed as an argument, so its text appears in sys.orig_argv and RUNTIME_PARAMETERS marks
  // that one process; `and` keeps `python` from being evaluated in others. `python` must therefore
  // be a single expression, not a statement.
  void at_start_up(std::string_view python) {
    dir_.write(fs::relative(site_ / "zz_start_up.pth", dir_.path()).string(),
               "import sys, time; any('RUNTIME_PARAMETERS' in a for a in sys.orig_argv) and " + std::string(python) +
                   "\n");
  }
  ProcedureDefinition procedure_;
  fs::path site_;
};

TEST_F(PlugInferenceStartUp, SilentInterpreterIsKilledAtTheLimit) {
  at_start_up("time.sleep(600)");
  log::CaptureSink sink;
  // Shortens just the limit of the program run; the preparation keeps its default.
  EXPECT_TRUE(extract_phase_plugs(procedure_, dir_.path(), nullptr, {}, {.program = 1s}).empty());
  EXPECT_EQ(sink.messages(log::Level::Warn), std::vector<std::string>{"Plug inference did not finish within 1 s"});
}

TEST_F(PlugInferenceStartUp, JunkOutputAndFloodedErrors) {
  at_start_up("print('junk')");
  // The word is printed ahead of the JSON array, so the output as a whole does not parse and the
  // run adds no answers.
  EXPECT_TRUE(extract_phase_plugs(procedure_, dir_.path(), nullptr).empty());
  // 256 MiB on standard error change nothing.
  at_start_up("[sys.stderr.write('x' * 65536) for _ in range(4096)]");
  EXPECT_EQ(extract_phase_plugs(procedure_, dir_.path(), nullptr), (PhasePlugs{{"Measure", {"dmm"}}}));
}

class PlugInferenceWithoutUv : public ::testing::Test {
 protected:
  // A uv sidecar that leaves a mark when started, then waits.
  shell::RecordingAppHandle& app_with_uv(std::string_view body) {
    // The mark is made before `body` runs, so it exists even when the script fails or hangs
    // afterwards.
    const fs::path uv = tools_.write("uv", "#!/bin/sh\ntouch '" + (tools_.path() / "ran").string() + "'\n" +
                                               std::string(body));
    fs::permissions(uv, fs::perms::owner_all);
    app_.map_sidecar("uv", uv.string());
    return app_;
  }
  bool uv_ran() const { return fs::exists(tools_.path() / "ran"); }

  test::TempDir tools_, dir_;
  // Built from the path of tools_, so it has to be declared after it.
  shell::RecordingAppHandle app_{tools_.path(), tools_.path()};
};

TEST_F(PlugInferenceWithoutUv, NothingStartsWithoutPlugsOrPythonPhases) {
  auto& app = app_with_uv("exit 1\n");
  dir_.write("p.py", "def p(dmm): pass\n");
  // In order: no plugs at all, a phase that runs an executable instead of Python, and a Python
  // reference whose module does not exist. The first returns before records are made, the other
  // two because there are none.
  const char* texts[] = {
      "name: P\nversion: '1'\nmain:\n  - name: A\n    python: p:p\n",
      "name: P\nversion: '1'\nplugs:\n  - name: Dmm\n    python: p.py:p\nmain:\n  - name: A\n"
      "    executable:\n      command: ls\n",
      "name: P\nversion: '1'\nplugs:\n  - name: Dmm\n    python: p.py:p\nmain:\n  - name: A\n"
      "    python: gone.py:p\n",
  };
  for (const char* text : texts) EXPECT_TRUE(extract_phase_plugs(read(text), dir_.path(), &app).empty()) << text;
  // An empty map alone would not prove much, since a failing uv gives one too; the missing mark
  // shows that uv was not started.
  EXPECT_FALSE(uv_ran());
  EXPECT_FALSE(fs::exists(dir_.path() / "pyproject.toml"));
}

TEST_F(PlugInferenceWithoutUv, ResolverFailureAndTimeLimitGiveAWarning) {
  dir_.write("p.py", "def p(dmm): pass\n");
  const ProcedureDefinition procedure =
      read("name: P\nversion: '1'\nplugs:\n  - name: Dmm\n    python: p.py:p\nmain:\n  - name: A\n"
           "    python: p:p\n");
  {
    // The exit code and the text on standard error let the expected warning show that the
    // resolver's own message is passed on.
    auto& app = app_with_uv("echo broken >&2\nexit 3\n");
    log::CaptureSink sink;
    EXPECT_TRUE(extract_phase_plugs(procedure, dir_.path(), &app).empty());
    EXPECT_EQ(sink.messages(log::Level::Warn),
              std::vector<std::string>{"Failed to resolve Python for plug inference: uv sync --group studio "
                                       "failed:\nStderr: broken\nStdout: . Skipping plug auto-detection."});
  }
  {
    // `exec` replaces the shell, so the sleep is the very process that was started and no child of
    // a shell is left behind.
    auto& app = app_with_uv("exec sleep 600\n");
    log::CaptureSink sink;
    EXPECT_TRUE(extract_phase_plugs(procedure, dir_.path(), &app, {}, {.environment = 1s}).empty());
    // The reason must name the time limit rather than the error the resolver gives when it is
    // stopped.
    EXPECT_EQ(sink.messages(log::Level::Warn),
              std::vector<std::string>{"Failed to resolve Python for plug inference: the Python environment was not "
                                       "ready within 1 s. Skipping plug auto-detection."});
  }
  {
    // The caller's stop ends the preparation as well.
    auto& app = app_with_uv("exec sleep 600\n");
    // The earlier blocks left the mark behind; with it in place the stopper would fire before this
    // uv had started.
    fs::remove(tools_.path() / "ran");
    std::stop_source stop;
    std::jthread stopper([&] {
      while (!uv_ran()) std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    // Uses the default limits, so the stop request is what should end the wait, well before the
    // 600 second sleep does.
    EXPECT_TRUE(extract_phase_plugs(procedure, dir_.path(), &app, stop.get_token()).empty());
  }
}

}  // namespace
}  // namespace zr::validation
