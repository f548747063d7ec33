/*
 * Runs folder preparation on temporary folders, mostly with a shell script in place of uv that
 * records its arguments, its environment variable and the project file it sees. Comparing those
 * records with the file left afterwards shows both the temporary rewrite and its undoing. Many
 * expectations are exact texts, so a changed error wording, log line or file layout fails here.
 * The final test needs a real uv on the search path and compares the folder before and after a
 * second preparation.
 */
#include "python/environment.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "process/program_path.h"
#include "process/run.h"
#include "python/requires_python.h"
#include "shell/recording_app_handle.h"
#include "script_tools.h"
#include "test_dir.h"

namespace zr::python {
namespace {

namespace fs = std::filesystem;
using log::Level;

// The leading newline is the blank line that separates an appended section from the text before
// it, so this can be added directly to a file text ending in a newline.
const std::string kGroupSection =
    "\n[dependency-groups]\nstudio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n";

// Each test gets a fresh fixture and with it its own tools_ folder. SetUp() passes 0 as setenv's
// last argument, so values already set in the environment win over these defaults.
class Environment : public ::testing::Test {
 protected:
  // As scripts/test.sh sets them: no Python downloads, the system's
  // certificate store for TLS.
  void SetUp() override {
    ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
    ::setenv("UV_SYSTEM_CERTS", "true", 0);
  }

  // An executable shell script standing in for uv, in its own folder.
  std::string fake_uv(std::string_view body) { return tools_.script("uv", body); }
  // The program need not exist: ResolveErrors passes a path to nothing to provoke the
  // missing-sidecar error.
  std::unique_ptr<shell::RecordingAppHandle> app_with_uv(const std::string& program) { return tools_.app_with_uv(program); }

  test::ScriptTools tools_;
};

TEST_F(Environment, TemplateAndStudioGroup) {
  test::TempDir dir;
  log::CaptureSink sink;
  ASSERT_TRUE(ensure_manifest_with_studio_deps(dir.path()));
  // The five template lines with their newlines: 10 + 19 + 18 + 26 + 18 = 91 bytes.
  EXPECT_EQ(kProjectTemplate.size(), 91u);
  EXPECT_EQ(dir.read("pyproject.toml"), std::string(kProjectTemplate) + kGroupSection);
  EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"Updated [dependency-groups].studio in pyproject.toml"});
  EXPECT_EQ(sink.records()[0].target, "zintrover_studio_lib::python::venv");

  // Again: nothing to change, so the file is not written (same inode, same
  // modification time) and nothing is logged.
  struct stat before{}, after{};
  ::stat((dir.path() / "pyproject.toml").c_str(), &before);
  ASSERT_TRUE(ensure_manifest_with_studio_deps(dir.path()));
  ::stat((dir.path() / "pyproject.toml").c_str(), &after);
  EXPECT_EQ(dir.read("pyproject.toml"), std::string(kProjectTemplate) + kGroupSection);
  // Equal text would not reveal that the same bytes were written again, so the inode and both
  // parts of the modification time are compared as well.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(sink.messages(Level::Info).size(), 1u);

  // A group that differs only in layout is a change: written and logged.
  const std::string spread = std::string(kProjectTemplate) +
                             "\n[dependency-groups]\nstudio = [\"grpcio>=1.76.0\",\n  \"portpicker\", \"protobuf\"]\n";
  dir.write("pyproject.toml", spread);
  // The array holds the same three values, but the up-to-date check compares text, so the one-line
  // rendering replaces the two-line one.
  ASSERT_TRUE(ensure_manifest_with_studio_deps(dir.path()));
  EXPECT_EQ(dir.read("pyproject.toml"), std::string(kProjectTemplate) + kGroupSection);
  EXPECT_EQ(sink.messages(Level::Info).size(), 2u);
}

// Replacing `studio` discards the user's entries and the comment inside that array, while the
// neighbouring keys keep their spacing, comments and quote style, and the order of keys stays.
TEST_F(Environment, StudioGroupIsReplacedOthersKept) {
  test::TempDir dir;
  const std::string text =
      "[project]\nname = \"p\"\n\n"
      "[dependency-groups]\n"
      "dev = [\"pytest\",   # tests\n  \"ruff\"]\n"
      "studio = [\n  \"grpcio==1.0\",\n  \"mine\",  # mine\n]\n"
      "docs = ['sphinx']\n";
  dir.write("pyproject.toml", text);
  ASSERT_TRUE(ensure_manifest_with_studio_deps(dir.path()));
  EXPECT_EQ(dir.read("pyproject.toml"),
            "[project]\nname = \"p\"\n\n"
            "[dependency-groups]\n"
            "dev = [\"pytest\",   # tests\n  \"ruff\"]\n"
            "studio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n"
            "docs = ['sphinx']\n");

  // Here the section exists without a `studio` key, so the key is added inside it instead of a
  // second section being appended.
  dir.write("pyproject.toml", "[dependency-groups]\ndev = []\n");
  ASSERT_TRUE(ensure_manifest_with_studio_deps(dir.path()));
  EXPECT_EQ(dir.read("pyproject.toml"),
            "[dependency-groups]\ndev = []\nstudio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n");
}

TEST_F(Environment, ManifestErrorsLeaveTheFileAsItWas) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two cases stop at the switch over table forms, the third in set_value() and the
  // fourth in the parser. In the last, `name = ` is seven characters long, so the newline found
  // instead of a value is at column 8.
  const std::vector<Case> cases = {
      {"dependency-groups = { dev = [\"pytest\"] }\n",
       "Cannot set [dependency-groups].studio in pyproject.toml: `dependency-groups` is not a [dependency-groups] table"},
      {"dependency-groups.dev = [\"pytest\"]\n",
       "Cannot set [dependency-groups].studio in pyproject.toml: `dependency-groups` is not a [dependency-groups] table"},
      {"[dependency-groups]\nstudio.x = 1\n",
       "Cannot set [dependency-groups].studio in pyproject.toml: `dependency-groups.studio` is a table"},
      {"[project]\nname = \n",
       "Failed to parse pyproject.toml: Error while parsing key-value pair: expected value, saw '\\n' (line 2, column 8)"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    dir.write("pyproject.toml", c.text);
    Status<> r = ensure_manifest_with_studio_deps(dir.path());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
    // Every one of these errors returns before the write, so the bytes must be the ones put there
    // above.
    EXPECT_EQ(dir.read("pyproject.toml"), c.text);
  }
  test::TempDir dir;
  // A folder in the file's place does exist, so it takes the reading path and not the template
  // path.
  fs::create_directory(dir.path() / "pyproject.toml");
  EXPECT_EQ(ensure_manifest_with_studio_deps(dir.path()).error(), "Failed to read pyproject.toml: Is a directory");
}

TEST_F(Environment, FailingUvGivesItsTrimmedOutputAndTheFileBack) {
  test::TempDir dir;
  dir.write("pyproject.toml", "[project]\nname = \"p\"\nrequires-python = \">= 3.10\"\n");
  // The script saves what it sees while it runs, as the project file is back to its earlier text
  // by the time the test can look. The byte \377 is not valid UTF-8 and must come out as the
  // replacement character, EF BF BD.
  const std::string uv = fake_uv(
      "printf '%s\\n' \"$@\" > args.txt\n"
      "printf '%s' \"$UV_PROJECT_ENVIRONMENT\" > env.txt\n"
      "cat pyproject.toml > seen.toml\n"
      "printf '\\n  resolved 3 packages  \\n\\n'\n"
      "printf ' \\t no interpreter \\377 found \\n' >&2\n"
      "exit 2\n");
  // The file expected afterwards: the new group stays, and the constraint has its original
  // spelling with the space.
  const std::string after_group = "[project]\nname = \"p\"\nrequires-python = \">= 3.10\"\n" + kGroupSection;
  auto app = app_with_uv(uv);
  log::CaptureSink sink;
  Result<std::string> r = resolve_python_internal(dir.path(), app.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "uv sync --group studio failed:\nStderr: no interpreter \xEF\xBF\xBD found\nStdout: resolved 3 packages");
  // One argument per line. The constraint is the computed `>=3.10`, not the `>= 3.10` written in
  // the file.
  EXPECT_EQ(dir.read("args.txt"), "sync\n--group\nstudio\n--python\n>=3.10\n");
  EXPECT_EQ(dir.read("env.txt"), ".venv");
  std::string seen = after_group;
  // `>= 3.10` is 7 characters long; the rewritten constraint differs from it just by the missing
  // space.
  seen.replace(seen.find(">= 3.10"), 7, ">=3.10");
  EXPECT_EQ(dir.read("seen.toml"), seen);
  EXPECT_EQ(dir.read("pyproject.toml"), after_group);
  EXPECT_FALSE(fs::exists(dir.path() / kGuardBackupName));
  // The list is complete: a failed sync returns before the "completed successfully" line is
  // logged.
  EXPECT_EQ(sink.messages(Level::Info), (std::vector<std::string>{
                                            "Updated [dependency-groups].studio in pyproject.toml",
                                            "Running uv sync --group studio --python >=3.10",
                                        }));
}

TEST_F(Environment, ResolveErrors) {
  // No supported Python: uv is not started, the group stays.
  {
    test::TempDir dir;
    dir.write("pyproject.toml", "[project]\nrequires-python = \"<3.9\"\n");
    // The script runs in the project folder, so a file `ran` there would show that uv had been
    // started.
    auto app = app_with_uv(fake_uv("touch ran\n"));
    EXPECT_EQ(resolve_python_internal(dir.path(), app.get()).error(),
              "ZintRover Studio requires Python >=3.9, but your project specifies '<3.9' which has no compatible "
              "versions.");
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
    // The group is written before the constraint is computed, so it remains although the
    // preparation fails.
    EXPECT_EQ(dir.read("pyproject.toml"), "[project]\nrequires-python = \"<3.9\"\n" + kGroupSection);
  }
  // No sidecar.
  {
    test::TempDir dir;
    auto app = app_with_uv((tools_.path() / "missing-uv").string());
    EXPECT_EQ(resolve_python_internal(dir.path(), app.get()).error(),
              "UV binary not found: Sidecar uv: " + (tools_.path() / "missing-uv").string() + " not found");
    // The sidecar is looked up after the manifest step, so the folder has gained a project file
    // although uv never ran.
    EXPECT_EQ(dir.read("pyproject.toml"), std::string(kProjectTemplate) + kGroupSection);
  }
  // Success without an interpreter.
  {
    test::TempDir dir;
    // Creating bin without an interpreter and exiting with 0 gets past the exit code check and
    // fails at the lookup after it.
    auto app = app_with_uv(fake_uv("mkdir -p .venv/bin\nexit 0\n"));
    EXPECT_EQ(resolve_python_internal(dir.path(), app.get()).error(), "Python executable not found after uv sync");
  }
  // No uv on the search path (command-line mode).
  {
    test::TempDir dir;
    const char* old = std::getenv("PATH");
    // Copied into a string because the pointer from getenv() may no longer be valid once PATH is
    // set.
    const std::string saved = old ? old : "";
    test::TempDir no_tools;
    ::setenv("PATH", no_tools.path().c_str(), 1);
    // PATH names an empty folder for this one call. It is put back before the assertions, since a
    // failing ASSERT leaves the test at once.
    Result<std::string> r = resolve_python_internal(dir.path(), nullptr);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to run uv sync: ")) << r.error();
    EXPECT_NE(r.error().find("not found"), std::string::npos) << r.error();
  }
}

TEST_F(Environment, PreparationsOfOneFolderDoNotOverlap) {
  test::TempDir dir;
  // `running` exists for about 0.2 s of each run, so a second run starting in that time would find
  // it and leave `overlaps` behind.
  const std::string uv = fake_uv(
      "if [ -e running ]; then echo overlap >> overlaps; fi\n"
      "touch running\nsleep 0.2\nrm running\n"
      "mkdir -p .venv/bin && touch .venv/bin/python\n");
  auto app = app_with_uv(uv);
  // Sized before the threads start, so each one writes to an element of its own and the vector
  // never reallocates under them.
  std::vector<Result<std::string>> results(3);
  {
    // The threads join when this block ends, which makes it correct to read the results right
    // after it.
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = resolve_python_internal(dir.path(), app.get()); });
  }
  for (auto& r : results) EXPECT_EQ(r, (dir.path() / ".venv/bin/python").string());
  EXPECT_FALSE(fs::exists(dir.path() / "overlaps"));

  // A waiter can be stopped.
  PreparationLock held = *PreparationLock::acquire(dir.path());
  // The stop is requested in advance, so the wait gives up at once because `held` keeps the folder
  // busy. Without it this call would block forever, as the lock is not recursive and its holder is
  // this very thread.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(resolve_python_internal(dir.path(), app.get(), stop.get_token()).error(),
            fmt::format("Preparation of {} was stopped while waiting for another one", dir.path().string()));
}

// A preparation killed while uv ran left requires-python rewritten and its
// backup; the next preparation starts from the earlier text.
TEST_F(Environment, ResolveUndoesAnInterruptedPreparationFirst) {
  test::TempDir dir;
  const std::string text = "[project]\nname = \"p\"\n";
  dir.write("pyproject.toml", text);
  // A child process plays the crash: _exit() runs no destructors, so the rewritten file and its
  // backup stay on disk while the test goes on in the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    auto guard = RequiresPythonGuard::create(dir.path(), ">=3.12");
    // Code 3 makes a guard that failed or did nothing visible to the parent, which accepts only 0.
    if (!guard || !guard->has_value()) ::_exit(3);
    new RequiresPythonGuard(std::move(**guard));  // a crash: never destroyed
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Checks the starting point: without the leftover `>=3.12` the rest would pass with nothing to
  // recover.
  ASSERT_NE(dir.read("pyproject.toml").find(">=3.12"), std::string::npos);

  auto app =
      app_with_uv(fake_uv("cat pyproject.toml > seen.toml\nmkdir -p .venv/bin && touch .venv/bin/python\n"));
  ASSERT_TRUE(resolve_python_internal(dir.path(), app.get()));
  // The constraint uv sees is `>=3.9`, computed from a text that has none. Had the leftover not
  // been undone first, `>=3.12` would have been read as the project's own.
  EXPECT_EQ(dir.read("seen.toml"), text + "requires-python = \">=3.9\"\n" + kGroupSection);
  // The final file has no requires-python line, just like the text before the crash; the group is
  // the only addition.
  EXPECT_EQ(dir.read("pyproject.toml"), text + kGroupSection);
  EXPECT_FALSE(fs::exists(dir.path() / kGuardBackupName));
}

TEST_F(Environment, FindGetAndDelete) {
  test::TempDir dir;
  EXPECT_EQ(find_python_executable(dir.path()), std::nullopt);
  // This `.venv` has a bin folder but no interpreter, so the lookup must pass over it and settle
  // on `venv`.
  fs::create_directories(dir.path() / ".venv/bin");
  dir.write("venv/bin/python", "");
  EXPECT_EQ(find_python_executable(dir.path()), dir.path() / "venv/bin/python");
  // Once `.venv` has an interpreter it takes precedence, and a link to an existing file is good
  // enough.
  fs::create_symlink(dir.path() / "venv/bin/python", dir.path() / ".venv/bin/python");
  EXPECT_EQ(find_python_executable(dir.path()), dir.path() / ".venv/bin/python");

  {
    log::CaptureSink sink;
    ASSERT_TRUE(delete_venv(dir.path().string()));
    EXPECT_FALSE(fs::exists(dir.path() / ".venv"));
    // The removed `.venv` held a link into `venv`; the file it pointed at must survive.
    EXPECT_TRUE(fs::exists(dir.path() / "venv/bin/python"));
    EXPECT_EQ(sink.messages(Level::Info),
              std::vector<std::string>{"Deleted venv at: " + (dir.path() / ".venv").string()});
    // This call removes `venv`, now the first one found. The next finds neither folder and
    // succeeds silently, which leaves two messages in total.
    ASSERT_TRUE(delete_venv(dir.path().string()));
    ASSERT_TRUE(delete_venv(dir.path().string()));
    EXPECT_EQ(sink.messages(Level::Info).size(), 2u);
  }
  // A link is removed, never what it points at.
  test::TempDir elsewhere;
  elsewhere.write("keep/bin/python", "");
  fs::create_directory_symlink(elsewhere.path() / "keep", dir.path() / ".venv");
  ASSERT_TRUE(delete_venv(dir.path().string()));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "keep/bin/python"));

  // Both table spellings are read, and both quote styles. The other cases expect an empty list: no
  // key, a mixed array, a plain string, a `project` that is not a table, and text that does not
  // parse.
  const std::vector<std::pair<std::string, std::vector<std::string>>> deps = {
      {"[project]\ndependencies = [\"numpy>=1\", 'pyvisa']\n", {"numpy>=1", "pyvisa"}},
      {"project = { dependencies = [\"a\"] }\n", {"a"}},
      {"[project]\nname = \"p\"\n", {}},
      {"[project]\ndependencies = [\"a\", 1]\n", {}},
      {"[project]\ndependencies = \"a\"\n", {}},
      {"project = 3\n", {}},
      {"not toml [\n", {}},
  };
  for (const auto& [text, expected] : deps) {
    dir.write("pyproject.toml", text);
    EXPECT_EQ(get_dependencies(dir.path()), expected) << text;
  }
  fs::remove(dir.path() / "pyproject.toml");
  EXPECT_TRUE(get_dependencies(dir.path()).empty());
}

// What a folder holds: outside the environment each file's bytes, inside it
// (large) each file's size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Taken without following links, so a link is recorded by its target text and not as the file
    // or folder behind it.
    const fs::file_status st = it->symlink_status();
    std::string what;
    if (fs::is_symlink(st)) {
      what = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      what = "dir";
    } else if (rel.starts_with(".venv/")) {
      struct stat s{};
      ::lstat(it->path().c_str(), &s);
      // The string serves for equality only, so the nanoseconds need no zero padding.
      what = fmt::format("file {} {}.{}", s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out[rel] = what;
  }
  return out;
}

// The real uv prepares an empty folder; the interpreter imports the studio
// packages; a second preparation (through the sidecar this time) changes
// nothing in the folder.
TEST_F(Environment, RealUvPreparesAnEmptyFolder) {
  // An assertion, not a skip: a machine without uv fails this test.
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  test::TempDir dir;
  Result<std::string> python = resolve_python_internal(dir.path(), nullptr);
  ASSERT_TRUE(python) << python.error();
  EXPECT_EQ(*python, (dir.path() / ".venv/bin/python").string());
  EXPECT_EQ(dir.read("pyproject.toml"), std::string(kProjectTemplate) + kGroupSection);

  // Module names differ from package names: grpcio is imported as `grpc` and protobuf as
  // `google.protobuf`.
  process::Command check(*python, {"-c", "import grpc, google.protobuf, portpicker; print(grpc.__version__)"});
  Result<process::Output> ran = process::run_to_end(check);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->stderr_bytes;

  // Taken after the import check, because importing can write bytecode caches under `.venv` that
  // would otherwise look like changes made by the second preparation.
  const auto before = snapshot(dir.path());
  // snapshot() holds just the bytes of files outside `.venv`, so a rewrite of pyproject.toml with
  // equal text has to be caught by inode and time.
  struct stat project_before{}, project_after{};
  ::stat((dir.path() / "pyproject.toml").c_str(), &project_before);
  shell::RecordingAppHandle app(tools_.path(), tools_.path());
  Result<std::string> again = resolve_python_internal(dir.path(), &app);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *python);
  EXPECT_EQ(snapshot(dir.path()), before);
  // The up-to-date project file was not written again.
  ::stat((dir.path() / "pyproject.toml").c_str(), &project_after);
  EXPECT_EQ(project_before.st_ino, project_after.st_ino);
  EXPECT_EQ(project_before.st_mtim.tv_sec, project_after.st_mtim.tv_sec);
  EXPECT_EQ(project_before.st_mtim.tv_nsec, project_after.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace zr::python
