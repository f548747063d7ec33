/*
 * Checks the constraint merge and the lookup through tables of cases, and the guard through real
 * files in temporary folders. Guard tests compare the file's bytes during and after the guard's
 * life, with a block scope or reset() deciding when it restores. Crashes are played by a forked
 * child that exits without running destructors, and failed writes by a lowered file size limit.
 * That limit and its signal handler are process-wide, so the test that changes them puts them
 * back.
 */
#include "python/requires_python.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "test_dir.h"

namespace zr::python {
namespace {

namespace fs = std::filesystem;
using log::Level;

struct ConstraintCase {
  std::optional<std::string> project;
  std::optional<std::string> effective;  // none: refused
  bool warns = false;
};

// The worked results, with the two amendments: a "~=", "!=" or ".*" keeps
// the project's list and adds the minimum; candidates reach patch 99.
TEST(RequiresPython, EffectiveConstraint) {
  // "==3.9.100" is refused because candidate patches stop at 99, and "===3.11" because "==="
  // compares text and each candidate has three parts, such as 3.11.0. "==3.8,==3.9" asks for two
  // versions at once. The trailing comma in ">=3.10," makes the whole list unparsable, so the
  // default comes with a warning.
  const std::vector<ConstraintCase> cases = {
      {std::nullopt, ">=3.9"},
      {">=3.8", ">=3.9"},
      {">=3.10,<3.13", ">=3.10,<3.13"},
      {"<3.13,>=3.10", ">=3.10,<3.13"},
      {">3.10", ">=3.11"},
      {">=3.11,==3.12", "==3.12"},
      {"<=3.12,<3.12", ">=3.9,<=3.12"},
      {"<3.12,<=3.12", ">=3.9,<=3.12"},
      {"~=3.10", "~=3.10,>=3.9"},
      {"==3.11.*", "==3.11.*,>=3.9"},
      {"^3.10", ">=3.9", true},
      {"<3.9", std::nullopt},
      {"==3.9.18", "==3.9.18"},
      {">=3.16", std::nullopt},
      // Edges.
      {">3.10.5,<3.11", ">=3.11,<3.11"},
      {"<=3.9", ">=3.9,<=3.9"},
      {"", ">=3.9"},
      {">= 3.9", ">=3.9"},
      {">=3.10.12", ">=3.10.12"},
      {"==3.9.100", std::nullopt},
      {"!=3.10", "!=3.10,>=3.9"},
      {" >=3.10, !=3.11.* ", ">=3.10, !=3.11.*,>=3.9"},
      {"==3.8,==3.9", std::nullopt},
      {"==3.12.0,~=3.10", "==3.12.0"},
      {"===3.11.4", "==3.11.4"},
      {"===3.11", std::nullopt},
      {">=3.10,", ">=3.9", true},
      {">=3.11,>=3.10,<3.14,<3.13", ">=3.11,<3.13"},
  };
  for (const ConstraintCase& c : cases) {
    // A fresh sink for each case keeps one case's warning out of the next count.
    log::CaptureSink sink;
    const std::string shown = c.project ? "'" + *c.project + "'" : "absent";
    Result<std::string, std::string> got = compute_effective_constraint(c.project);
    if (c.effective) {
      ASSERT_TRUE(got) << shown;
      EXPECT_EQ(*got, *c.effective) << shown;
    } else {
      ASSERT_FALSE(got) << shown << " gave " << *got;
      EXPECT_EQ(got.error(), *c.project);
    }
    const std::vector<std::string> warnings = sink.messages(Level::Warn);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u) << shown;
      EXPECT_EQ(warnings[0], "Failed to parse requires-python '" + *c.project + "', using Studio default");
      EXPECT_EQ(sink.records()[0].target, "zintrover_studio_lib::python::version_constraint");
    } else {
      EXPECT_TRUE(warnings.empty()) << shown;
    }
  }
  EXPECT_EQ(incompatible_python_message(" <3.9 "),
            "ZintRover Studio requires Python >=3.9, but your project specifies ' <3.9 ' which has no compatible "
            "versions.");
}

TEST(RequiresPython, ParseReadsOnlyAProjectString) {
  // The blanks around " >=3.10 " must survive, since reading does not trim. A key under [tool], a
  // number and broken TOML all give none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[project]\nrequires-python = \" >=3.10 \"\n", " >=3.10 "},
      {"project = { name = \"p\", requires-python = \"<3.13\" }\n", "<3.13"},
      {"[project]\nrequires-python = 3\n", std::nullopt},
      {"[project]\nname = \"p\"\n", std::nullopt},
      {"[tool]\nrequires-python = \">=3.10\"\n", std::nullopt},
      {"project = \"flat\"\n", std::nullopt},
      {"[project\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    test::TempDir dir;
    dir.write("pyproject.toml", text);
    EXPECT_EQ(parse_requires_python(dir.path()), expected) << text;
  }
  test::TempDir empty;
  EXPECT_EQ(parse_requires_python(empty.path()), std::nullopt);
}

// [project] has no requires-python while [tool.other] has one, so an edit in the wrong table would
// show. The comments and blank line show whether an edit keeps the layout.
const char* kWithComments =
    "# my procedure\n"
    "[project]\n"
    "name = \"procedure\"  # the name\n"
    "version = \"0.1.0\"\n"
    "dependencies = [\n"
    "  \"numpy\",  # math\n"
    "]\n"
    "\n"
    "# tools below\n"
    "[tool.other]\n"
    "requires-python = \"untouched\"\n";

TEST(RequiresPythonGuard, AddsTheKeyForItsLifetimeAndRestoresByteForByte) {
  test::TempDir dir;
  dir.write("pyproject.toml", kWithComments);
  ::chmod((dir.path() / "pyproject.toml").c_str(), 0640);
  log::CaptureSink sink;
  {
    auto guard = RequiresPythonGuard::create(dir.path(), ">=3.9");
    ASSERT_TRUE(guard) << guard.error();
    ASSERT_TRUE(guard->has_value());
    std::string during = kWithComments;
    // find() gives the position of the "]" that closes dependencies; adding 2 skips it and its
    // newline, so the key is expected as the last line of [project], before the blank line.
    during.insert(during.find("]\n\n# tools") + 2, "requires-python = \">=3.9\"\n");
    EXPECT_EQ(dir.read("pyproject.toml"), during);
    EXPECT_TRUE(fs::exists(dir.path() / kGuardBackupName));
  }
  EXPECT_EQ(dir.read("pyproject.toml"), kWithComments);
  EXPECT_FALSE(fs::exists(dir.path() / kGuardBackupName));
  struct stat st{};
  ::stat((dir.path() / "pyproject.toml").c_str(), &st);
  // Under the common umask 022 a new file would get 0644, so 0640 shows that both replacements
  // carried the mode over. The mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(sink.messages(Level::Debug), (std::vector<std::string>{
                                             "Temporarily updated requires-python from None to >=3.9",
                                             "Restored original pyproject.toml",
                                         }));
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RequiresPythonGuard, ReplacesADifferentValueAndLeavesAnEqualOneAlone) {
  test::TempDir dir;
  // ">= 3.9" means the same as ">=3.9" but differs in bytes, so it is replaced, and the comment
  // after it stays.
  const std::string spaced = "[project]\nname = \"p\"\nrequires-python = \">= 3.9\"  # loose\n";
  dir.write("pyproject.toml", spaced);
  log::CaptureSink sink;
  {
    auto guard = RequiresPythonGuard::create(dir.path(), ">=3.9");
    ASSERT_TRUE(guard && guard->has_value());
    EXPECT_EQ(dir.read("pyproject.toml"), "[project]\nname = \"p\"\nrequires-python = \">=3.9\"  # loose\n");
  }
  EXPECT_EQ(dir.read("pyproject.toml"), spaced);
  EXPECT_EQ(sink.messages(Level::Debug)[0], "Temporarily updated requires-python from Some(\">= 3.9\") to >=3.9");

  // Already the effective value: no guard and no write at all.
  const std::string exact = "[project]\nrequires-python = \">=3.9\"\n";
  dir.write("pyproject.toml", exact);
  struct stat before{}, after{};
  ::stat((dir.path() / "pyproject.toml").c_str(), &before);
  auto none = RequiresPythonGuard::create(dir.path(), ">=3.9");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  ::stat((dir.path() / "pyproject.toml").c_str(), &after);
  // A replacement by rename would give the path another inode, and a write in place would change
  // its time.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(RequiresPythonGuard, InlineOrMissingProjectStaysUnchangedButGetsAGuard) {
  // The inline value ">=3.8" differs from the effective one and still is not rewritten, as only a
  // [project] table is edited. The second text has no project at all.
  for (std::string text : {std::string("project = { name = \"p\", requires-python = \">=3.8\" }\n"),
                           std::string("[tool.x]\na = 1\n")}) {
    test::TempDir dir;
    dir.write("pyproject.toml", text);
    {
      auto guard = RequiresPythonGuard::create(dir.path(), ">=3.9");
      ASSERT_TRUE(guard) << guard.error();
      EXPECT_TRUE(guard->has_value()) << text;
      EXPECT_EQ(dir.read("pyproject.toml"), text);
    }
    EXPECT_EQ(dir.read("pyproject.toml"), text);
  }
}

TEST(RequiresPythonGuard, KeepsAFileSavedWhileItLived) {
  test::TempDir dir;
  dir.write("pyproject.toml", kWithComments);
  const std::string saved = "[project]\nname = \"edited meanwhile\"\n";
  {
    auto guard = RequiresPythonGuard::create(dir.path(), ">=3.10");
    ASSERT_TRUE(guard && guard->has_value());
    // Plays a save made while the guard lives. Its destructor then finds bytes it did not write,
    // keeps them and drops the backup.
    dir.write("pyproject.toml", saved);
  }
  EXPECT_EQ(dir.read("pyproject.toml"), saved);
  EXPECT_FALSE(fs::exists(dir.path() / kGuardBackupName));
}

TEST(RequiresPythonGuard, Errors) {
  test::TempDir dir;
  EXPECT_EQ(RequiresPythonGuard::create(dir.path(), ">=3.9").error(),
            "Failed to read pyproject.toml: No such file or directory");
  dir.write("pyproject.toml", "[project\n");
  EXPECT_TRUE(RequiresPythonGuard::create(dir.path(), ">=3.9").error().starts_with("Failed to parse pyproject.toml: "));
  // Valid TOML that passes the parse; the dotted key makes requires-python a table, so setting a
  // string value fails instead.
  dir.write("pyproject.toml", "[project]\nrequires-python.x = 1\n");
  EXPECT_EQ(RequiresPythonGuard::create(dir.path(), ">=3.9").error(),
            "Failed to parse pyproject.toml: `project.requires-python` is a table");
}

// Runs `body` in a forked child that then ends at once with _exit(), as a
// crash would: no destructor runs. Returns the child's pid once `body` has
// run (the child waits for a byte on `release` before exiting).
pid_t run_and_die(const std::function<void()>& body, int& release_fd) {
  // ready carries the child's signal that body has run; release holds the child until the parent
  // lets go.
  int ready[2], release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // An _exit() inside body skips the write below; the parent's read then returns at end of file,
    // because the parent has closed its own copy of the write end.
    body();
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  // The caller owns this descriptor and must hand it to reap(); the child blocks until it is
  // closed.
  release_fd = release[1];
  return pid;
}

// The close must come before waitpid(), because the child waits for a byte or the end of the pipe.
// Collecting the child matters too: an ended child that nobody has waited for keeps its /proc
// entry with the same start time and would still pass for a running owner.
void reap(pid_t pid, int release_fd) {
  ::close(release_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(RequiresPythonGuard, AnInterruptedPreparationIsUndoneByTheNextOne) {
  test::TempDir dir;
  dir.write("pyproject.toml", kWithComments);
  int release = -1;
  const pid_t child = run_and_die(
      [&] {
        auto guard = RequiresPythonGuard::create(dir.path(), ">=3.11");
        if (!guard || !guard->has_value()) ::_exit(3);
        // The local guard would restore the file when body returns, so its contents move to an
        // object that is never deleted; the moved-from guard does nothing.
        new RequiresPythonGuard(std::move(**guard));  // never destroyed
      },
      release);
  const std::string rewritten = dir.read("pyproject.toml");
  ASSERT_NE(rewritten, kWithComments);
  ASSERT_TRUE(fs::exists(dir.path() / kGuardBackupName));

  // While the owner runs, its backup is neither used nor overwritten.
  recover_interrupted_guard(dir.path());
  EXPECT_EQ(dir.read("pyproject.toml"), rewritten);
  EXPECT_EQ(RequiresPythonGuard::create(dir.path(), ">=3.9").error(),
            fmt::format("Failed to write pyproject.toml: another preparation (process {}) is changing it", child));

  reap(child, release);
  {
    log::CaptureSink sink;
    recover_interrupted_guard(dir.path());
    EXPECT_EQ(dir.read("pyproject.toml"), kWithComments);
    EXPECT_FALSE(fs::exists(dir.path() / kGuardBackupName));
    ASSERT_EQ(sink.messages(Level::Warn).size(), 1u);
  }

  // A file saved after the crash is kept; the stale backup goes.
  const pid_t again = run_and_die(
      [&] {
        auto guard = RequiresPythonGuard::create(dir.path(), ">=3.11");
        if (!guard || !guard->has_value()) ::_exit(3);
        new RequiresPythonGuard(std::move(**guard));
      },
      release);
  reap(again, release);
  dir.write("pyproject.toml", "[project]\nname = \"saved later\"\n");
  auto guard = RequiresPythonGuard::create(dir.path(), ">=3.9");  // recovers first
  ASSERT_TRUE(guard) << guard.error();
  // The key is added to the later text, not to kWithComments, which shows that the old backup was
  // not applied.
  EXPECT_EQ(dir.read("pyproject.toml"), "[project]\nname = \"saved later\"\nrequires-python = \">=3.9\"\n");
}

// A failed write leaves the file as it was; a failed restore keeps the
// backup, and the next preparation finishes the restore. As root, a file
// size limit is what makes writes fail.
TEST(RequiresPythonGuard, FailedWritesAndRestores) {
  test::TempDir dir;
  dir.write("pyproject.toml", kWithComments);
  struct rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process when a write passes the limit; with the signal ignored,
  // the write fails with "File too large".
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Changes only the soft limit, so it can be raised again without privileges.
  auto limit = [&](rlim_t bytes) {
    struct rlimit r = old;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  };

  // The backup's first line alone is 28 bytes, so saving the backup fails first and pyproject.toml
  // is not touched.
  limit(16);
  auto failed = RequiresPythonGuard::create(dir.path(), ">=3.9");
  limit(old.rlim_cur);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(
      "Failed to write pyproject.toml: cannot save its backup .pyproject.toml.studio-backup: cannot write "))
      << failed.error();
  EXPECT_TRUE(failed.error().ends_with(": File too large")) << failed.error();
  EXPECT_EQ(dir.read("pyproject.toml"), kWithComments);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  {
    auto guard = RequiresPythonGuard::create(dir.path(), ">=3.9");
    ASSERT_TRUE(guard && guard->has_value());
    log::CaptureSink sink;
    limit(16);
    // Runs the guard's destructor while the limit holds; the empty optional then does nothing at
    // the end of the block.
    guard->reset();
    limit(old.rlim_cur);
    const std::vector<std::string> errors = sink.messages(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to restore pyproject.toml: cannot write ")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(": File too large")) << errors[0];
  }
  EXPECT_NE(dir.read("pyproject.toml"), kWithComments);
  // The backup carries this process's own id, which recover() does not treat as another live
  // owner, so the rewrite is undone although the process still runs.
  recover_interrupted_guard(dir.path());
  EXPECT_EQ(dir.read("pyproject.toml"), kWithComments);
  EXPECT_FALSE(fs::exists(dir.path() / kGuardBackupName));
  std::signal(SIGXFSZ, old_handler);
}

}  // namespace
}  // namespace zr::python
