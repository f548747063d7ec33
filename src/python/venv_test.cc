/*
 * Tests reading and syncing of a project's environment, mostly with small shell scripts standing
 * in for python and uv, and at the end with the real uv. The scripts print what they were given,
 * so the events kept by the recording handle show which arguments, environment and project file
 * sync_python presented to uv. Other checks compare log messages, look for children left running,
 * and read the project file back to see what was restored and what stayed.
 */
#include "python/venv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "proc_probe.h"
#include "process/program_path.h"
#include "shell/recording_app_handle.h"
#include "script_tools.h"
#include "test_dir.h"

namespace zr::python::venv {
namespace {

namespace fs = std::filesystem;
using log::Level;
using namespace std::chrono_literals;

// Its constraint already lies above the studio's own >=3.9, so a sync passes it to uv unchanged.
const std::string kProject = "[project]\nname = \"p\"\nrequires-python = \">=3.10\"\ndependencies = [\"attrs\", \"rich>=13\"]\n";
// The same project after a sync: the group is appended after a blank line and the text before it
// stays byte for byte.
const std::string kWithGroup =
    kProject + "\n[dependency-groups]\nstudio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n";

// Scripts are written into tools_, apart from the project folders, so a test's folder holds only
// what the test or the code under test put there.
class Venv : public test::UvTest {
 protected:

  std::string script(std::string_view name, std::string_view body) { return tools_.script(name, body); }
  std::unique_ptr<shell::RecordingAppHandle> app_with_uv(const std::string& program) { return tools_.app_with_uv(program); }
  // dir/<env>/bin/python as `program`.
  static void fake_env(const test::TempDir& dir, std::string_view env, const std::string& program) {
    // The interpreter is a link to a program outside the environment, so code that resolved it
    // would report the wrong venv_path.
    fs::create_directories(dir.path() / env / "bin");
    fs::create_symlink(program, dir.path() / env / "bin" / "python");
  }
  // Gives each event's JSON text, so a plain line comes back in quotes and with its inner quotes
  // escaped. The event name is checked on the way.
  static std::vector<std::string> event_lines(const shell::RecordingAppHandle& app) {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      EXPECT_EQ(e.name, "python-install-output-event");
      out.push_back(e.json);
    }
    return out;
  }
};

TEST_F(Venv, JsonForms) {
  PythonState s;
  s.declared_dependencies = {"attrs"};
  EXPECT_EQ(doc::write_json(s.to_json()), R"({"declared_dependencies":["attrs"],"installed_packages":[]})");
  // The initialisers follow the field order: interpreter, version, environment, declared
  // dependencies, packages, project text.
  s = {"/p/.venv/bin/python", "3.12.1", "/p/.venv", {}, {{"grpcio", "1.76.0"}}, "[project]\n"};
  EXPECT_EQ(doc::write_json(s.to_json()),
            R"({"python_path":"/p/.venv/bin/python","python_version":"3.12.1","venv_path":"/p/.venv",)"
            R"("declared_dependencies":[],"installed_packages":[{"name":"grpcio","version":"1.76.0"}],)"
            R"("pyproject_content":"[project]\n"})");
  // The event is a bare JSON string, not an object with a field.
  EXPECT_EQ(doc::write_json(PythonInstallOutputEvent{"Resolved 3 packages"}.to_json()), R"("Resolved 3 packages")");
}

TEST_F(Venv, VersionAndListingReaders) {
  struct Case {
    std::string out, version;
  };
  // The prefix is case-sensitive and needs its space after trimming, so "Python \n" and "python
  // 3.1" both give an empty version. Bytes that are not UTF-8 must do the same rather than fail.
  for (const Case& c : {Case{"Python 3.12.1\n", "3.12.1"}, Case{"  Python 3.9.0 \r\n", "3.9.0"}, Case{"Python \n", ""},
                        Case{"Python", ""}, Case{"python 3.1", ""}, Case{"", ""}, Case{"\xff\xfe junk", ""}})
    EXPECT_EQ(version_from_output(c.out), c.version) << c.out;

  // "b" has no version, "c" has a number for one and 7 is no object, so these are skipped. "d"
  // shows that key order and extra keys do not matter.
  EXPECT_EQ(packages_from_listing(R"([{"name":"a","version":"1"},{"name":"b"},{"name":"c","version":2},7,)"
                                  R"({"version":"3","name":"d","extra":true}])"),
            (std::vector<VenvPackage>{{"a", "1"}, {"d", "3"}}));
  EXPECT_TRUE(packages_from_listing("not json").empty());
  // Valid JSON, but an object at the top where a list is needed.
  EXPECT_TRUE(packages_from_listing(R"({"name":"a","version":"1"})").empty());
}

TEST_F(Venv, StateWithoutAnEnvironment) {
  test::TempDir dir;
  auto app = app_with_uv(script("uv", "echo '[]'\n"));
  // A folder with no project file is not an error; the result is an empty state.
  EXPECT_EQ(doc::write_json(get_python_state(dir.path().string(), app.get())->to_json()),
            R"({"declared_dependencies":[],"installed_packages":[]})");
  dir.write("pyproject.toml", kProject);
  log::CaptureSink sink;
  PythonState s = *get_python_state(dir.path().string(), app.get());
  // The three interpreter fields stay unset without an environment, while what the project file
  // says is still filled in.
  EXPECT_EQ(s, (PythonState{{}, {}, {}, {"attrs", "rich>=13"}, {}, kProject}));
  EXPECT_EQ(sink.messages(Level::Debug).front(), "Getting Python state for: " + dir.path().string());
  EXPECT_TRUE(event_lines(*app).empty());
}

// Interpreters and uv listings that misbehave: the state has what could be
// found, and nothing is left running.
TEST_F(Venv, StateWithMisbehavingChildren) {
  // version tells two outcomes apart: unset when the interpreter did not end in time, and empty
  // when it ended without a usable version line.
  struct Case {
    std::string python, uv;
    std::optional<std::string> version;
    std::vector<VenvPackage> packages;
    std::vector<std::string> warnings;
  };
  const std::string listing = R"(echo '[{"name":"grpcio","version":"1.76.0"}]')";
  // One child misbehaves per row, and the other's result must survive. Two million bytes on
  // standard error are far more than a pipe holds, so that interpreter reaches its version line
  // only if the stream is drained. A uv that exits with 2 is logged with its standard error,
  // whereas one that exits with 0 and prints no JSON gives no packages and no warning.
  const std::vector<Case> cases = {
      {"echo 'Python 3.12.1'", listing, "3.12.1", {{"grpcio", "1.76.0"}}, {}},
      {"echo 'junk'; exit 1", listing, "", {{"grpcio", "1.76.0"}}, {}},
      {"head -c 2000000 /dev/zero >&2; echo 'Python 3.11.4'", listing, "3.11.4", {{"grpcio", "1.76.0"}}, {}},
      {"exec sleep 30", listing, std::nullopt, {{"grpcio", "1.76.0"}}, {}},
      {"echo 'Python 3.12.1'", "echo boom >&2; exit 2", "3.12.1", {}, {"UV pip list failed: boom\n"}},
      {"echo 'Python 3.12.1'", "echo 'no json'", "3.12.1", {}, {}},
      {"echo 'Python 3.12.1'", "sleep 30", "3.12.1", {}, {"UV pip list failed: " + tools_.path().string() + "/uv-hang did not end within 1.5 s"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fake_env(dir, ".venv", script("python-fake", c.python + "\n"));
    // The timeout warning names the program, so the hanging uv gets a file name the table above
    // can spell out in advance.
    const std::string uv_name = c.uv.starts_with("sleep") ? "uv-hang" : "uv";
    // The script first checks VIRTUAL_ENV. With a wrong value it exits with 9, which shows up
    // below as missing packages and an unexpected warning.
    auto app = app_with_uv(script(uv_name, "[ \"$VIRTUAL_ENV\" = '" + (dir.path() / ".venv").string() +
                                               "' ] || { echo \"bad env $VIRTUAL_ENV\" >&2; exit 9; }\n" + c.uv + "\n"));
    log::CaptureSink sink;
    // Limits that a loaded machine (or a sanitizer build) still keeps for
    // the children that do end.
    PythonState s = *get_python_state(dir.path().string(), app.get(), {}, StateLimits{1500ms, 1500ms});
    EXPECT_EQ(s.python_path, (dir.path() / ".venv/bin/python").string()) << c.python;
    EXPECT_EQ(s.venv_path, (dir.path() / ".venv").string());
    EXPECT_EQ(s.python_version, c.version) << c.python;
    EXPECT_EQ(s.installed_packages, c.packages) << c.uv;
    EXPECT_EQ(sink.messages(Level::Warn), c.warnings) << c.uv;
    // The children cut off at 1.5 s would otherwise sleep for 30 s, so one that was not ended
    // would still be found here.
    EXPECT_TRUE(test::children_of(::getpid()).empty()) << c.python << " / " << c.uv;
  }
}

// The fake uv reports its arguments, environment and the project file it
// sees, then one line on standard error, then ends as the case says.
std::string uv_body(std::string_view end) {
  // The grep shows the constraint as it stands while uv runs, which can differ from the file
  // before and after the sync.
  return "echo \"args: $*\"\n"
         "echo \"env: $UV_PROJECT_ENVIRONMENT\"\n"
         "grep requires-python pyproject.toml\n"
         "echo 'on stderr' >&2\n" +
         std::string(end) + "\n";
}

// The lines of standard output in order; the one of standard error
// anywhere among them (the two pipes interleave as they arrive).
std::vector<std::string> without_stderr_line(std::vector<std::string> lines) {
  auto it = std::find(lines.begin(), lines.end(), R"("on stderr")");
  EXPECT_NE(it, lines.end());
  // EXPECT_NE does not leave the function, and erasing the end iterator is undefined, so the check
  // is repeated.
  if (it != lines.end()) lines.erase(it);
  return lines;
}

TEST_F(Venv, SyncIntoTheExistingEnvironment) {
  test::TempDir dir;
  dir.write("pyproject.toml", kProject);
  // The only environment is called "venv", not the default ".venv", so the name uv receives shows
  // whether the existing one was found.
  fake_env(dir, "venv", "/bin/true");
  auto app = app_with_uv(script("uv", uv_body("exit 0")));
  log::CaptureSink sink;
  Status<> r = sync_python(dir.path().string(), app.get());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(without_stderr_line(event_lines(*app)), (std::vector<std::string>{R"("args: sync --group studio --python >=3.10")",
                                                         R"("env: venv")", R"("requires-python = \">=3.10\"")"}));
  std::vector<std::string> infos = sink.messages(Level::Info);
  // Its place among the other lines varies from run to run, so it is taken out before the order is
  // compared.
  std::erase(infos, "UV: on stderr");
  // The list also fixes the order of the steps: the group is written before the constraint is
  // worked out, and both come before uv's first line.
  EXPECT_EQ(infos, (std::vector<std::string>{
                       "Syncing dependencies for venv: venv",
                       "Updated [dependency-groups].studio in pyproject.toml",
                       "Using effective Python constraint: >=3.10",
                       "UV: args: sync --group studio --python >=3.10",
                       "UV: env: venv",
                       "UV: requires-python = \">=3.10\"",
                       "UV sync completed",
                   }));
  // The group stays after the sync, and the rest of the project file is as it was.
  EXPECT_EQ(dir.read("pyproject.toml"), kWithGroup);
  EXPECT_FALSE(fs::exists(dir.path() / ".venv"));
}

// A failing uv: every line is still emitted in order, then the error; the
// project file is restored. A constraint uv sees rewritten is put back.
TEST_F(Venv, SyncFailures) {
  struct Case {
    std::string end, error;
  };
  // In the second case the shell kills itself, so its end carries a signal instead of an exit
  // code.
  for (const Case& c : {Case{"exit 3", "uv sync --group studio failed with exit code 3"},
                        Case{"kill -9 $$", "uv sync --group studio was ended by signal 9"}}) {
    test::TempDir dir;
    // >=3.8 lies below the studio's minimum. uv therefore sees >=3.9, and the file must say >=3.8
    // again afterwards.
    const std::string project = "[project]\nname = \"p\"\nrequires-python = \">=3.8\"\n";
    dir.write("pyproject.toml", project);
    auto app = app_with_uv(script("uv", uv_body(c.end)));
    log::CaptureSink sink;
    Status<> r = sync_python(dir.path().string(), app.get());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(without_stderr_line(event_lines(*app)), (std::vector<std::string>{R"("args: sync --group studio --python >=3.9")",
                                                           R"("env: .venv")", R"("requires-python = \">=3.9\"")"}));
    // This line marks the end of uv's run, not its success, so it is logged for a failed run too.
    EXPECT_EQ(sink.messages(Level::Info).back(), "UV sync completed");
    EXPECT_EQ(dir.read("pyproject.toml"),
              project + "\n[dependency-groups]\nstudio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n");
  }
}

// An emit that fails: uv (which would run for half a minute) is killed and
// reaped, then the project file is restored.
TEST_F(Venv, FailingEmitKillsUv) {
  test::TempDir dir;
  const std::string project = "[project]\nname = \"p\"\nrequires-python = \">=3.8\"\n";
  dir.write("pyproject.toml", project);
  // The background sleep is a second process in uv's group; ending the shell alone would leave it
  // running.
  auto app = app_with_uv(script("uv", "echo first\nsleep 30 &\nsleep 30\n"));
  // The first line uv prints already fails to go out, so the kill comes while both sleeps are
  // running.
  app->fail_emits("the window is gone");
  Status<> r = sync_python(dir.path().string(), app.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to emit progress: the window is gone");
  EXPECT_TRUE(test::children_of(::getpid()).empty());
  // Only the start is compared, because the group added before uv ran stays behind the original
  // text.
  EXPECT_TRUE(dir.read("pyproject.toml").starts_with(project));
}

// While another preparation holds the folder, the sync waits: uv has not
// run, and the project file is untouched until the lock is released.
TEST_F(Venv, SyncWaitsForThePreparationLock) {
  test::TempDir dir;
  dir.write("pyproject.toml", kProject);
  // uv runs in the project folder, so the file "ran" appears there as proof that it was started.
  auto app = app_with_uv(script("uv", "touch ran\n"));
  // Kept in an optional so that reset() can release the lock in the middle of the test.
  std::optional<PreparationLock> held = *PreparationLock::acquire(dir.path());
  Status<> r;
  // The thread writes r, so r is read only after the join.
  std::thread sync([&] { r = sync_python(dir.path().string(), app.get()); });
  // Time enough for a sync that ignored the lock to change the project file or start uv.
  std::this_thread::sleep_for(200ms);
  // EXPECT and not ASSERT until the join: returning early would destroy a joinable thread, which
  // terminates the whole process.
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
  EXPECT_EQ(dir.read("pyproject.toml"), kProject);
  held.reset();
  sync.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(dir.path() / "ran"));
}

TEST_F(Venv, SyncRefusals) {
  test::TempDir dir;
  auto app = app_with_uv(script("uv", "exit 0\n"));
  EXPECT_EQ(sync_python(dir.path().string(), app.get()).error(), "pyproject.toml not found. Please create one first.");
  // The refusal comes before the manifest step, so no project file is created along the way.
  EXPECT_FALSE(fs::exists(dir.path() / "pyproject.toml"));

  // No version is both below 3.5 and at least 3.9, so there is no constraint to hand to uv.
  dir.write("pyproject.toml", "[project]\nrequires-python = \"<3.5\"\n");
  EXPECT_EQ(sync_python(dir.path().string(), app.get()).error(),
            "ZintRover Studio requires Python >=3.9, but your project specifies '<3.5' which has no compatible versions.");

  dir.write("pyproject.toml", kProject);
  // The handle points at a program that does not exist, so the sync fails when it looks uv up,
  // after the manifest step.
  auto missing = app_with_uv((tools_.path() / "no-uv-here").string());
  EXPECT_EQ(sync_python(dir.path().string(), missing.get()).error(),
            "UV sidecar not found: Sidecar uv: " + (tools_.path() / "no-uv-here").string() + " not found");
  // The group was added before that failure and is not taken out again.
  EXPECT_EQ(dir.read("pyproject.toml"), kWithGroup);
  // Deleting succeeds even though this folder never had an environment.
  EXPECT_TRUE(delete_venv(dir.path().string()));
}

// The real uv: an environment made by the preparation is listed and
// synchronised again; a folder whose only environment is "venv" is
// synchronised there and gets no ".venv".
TEST_F(Venv, RealUv) {
  // A machine without uv fails this test instead of skipping it.
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  shell::RecordingAppHandle app(tools_.path(), tools_.path());

  test::TempDir dir;
  Result<std::string> python = resolve_python_internal(dir.path(), nullptr);
  ASSERT_TRUE(python) << python.error();
  PythonState s = *get_python_state(dir.path().string(), &app);
  EXPECT_EQ(s.python_path, *python);
  ASSERT_TRUE(s.python_version);
  EXPECT_TRUE(s.python_version->starts_with("3.")) << *s.python_version;
  // grpcio belongs to the studio group, so finding it shows that the listing comes from the
  // prepared environment.
  bool has_grpcio = false;
  for (const VenvPackage& p : s.installed_packages) has_grpcio |= p.name == "grpcio";
  EXPECT_TRUE(has_grpcio);
  ASSERT_TRUE(s.pyproject_content);
  // The preparation has already put the group in, so the sync below has nothing to add and must
  // leave the file byte for byte the same.
  const std::string before = *s.pyproject_content;

  Status<> synced = sync_python(dir.path().string(), &app);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_FALSE(event_lines(app).empty());
  EXPECT_EQ(dir.read("pyproject.toml"), before);

  // Renaming leaves "venv" as the only environment, and the sync has to reuse it rather than
  // create the default one.
  fs::rename(dir.path() / ".venv", dir.path() / "venv");
  shell::RecordingAppHandle second(tools_.path(), tools_.path());
  Status<> into_venv = sync_python(dir.path().string(), &second);
  ASSERT_TRUE(into_venv) << into_venv.error();
  EXPECT_FALSE(fs::exists(dir.path() / ".venv"));
  EXPECT_TRUE(fs::exists(dir.path() / "venv/bin/python"));
  EXPECT_EQ(get_python_state(dir.path().string(), &second)->venv_path, (dir.path() / "venv").string());
}

}  // namespace
}  // namespace zr::python::venv
