/*
 * Runs the glob matcher, the link-following walk and the scope check against real folders and
 * links made for each test. The fixture builds a small home with hidden folders, a link into one
 * and a dangling link; scope() pairs the application's own patterns with variables that point into
 * that tree, so no result hangs on the machine's real home. The last test forks a child and reads
 * a system-call trace of it to bound what the walk costs.
 */
#include "shell/plugins/fs/scope.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "prepared_environment.h"
#include "process/command.h"
#include "process/run.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

TEST(GlobComponent, StarsQuestionMarksAndSets) {
  struct Case { const char* pattern; const char* text; bool want; };
  // "[ab" has no closing bracket, so its "[" stands for itself. "a?c" fails on "ac" because "?"
  // takes the "c" and the pattern still has a "c" to place.
  const Case cases[] = {
      {"*", "abc", true},      {"*.txt", "a.txt", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},    {"a?c", "ac", false},     {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false}, {"[!a-c]x", "dx", true},  {"[ab", "[ab", true},
      {"**", "anything", true}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_component_matches(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
}

class ScopeTest : public ::testing::Test {
 protected:
  ScopeTest() {
    fs::create_directories(home_ / "proj/.git");
    fs::create_directories(home_ / "proj/.venv/lib");
    fs::create_directories(dir_.path() / "outside/.venv");
    // The link's own name has no dot, so the path as written passes; only the resolved form, in
    // proj/.git, gets it refused.
    fs::create_symlink(home_ / "proj/.git", home_ / "innocent");
    // The .ssh folder is not created, so this link dangles; the walk must still report where it
    // points.
    fs::create_symlink(home_ / ".ssh/authorized_keys", home_ / "new-file");
    fs::create_directories(home_ / ".hidden/deep");
  }
  FsScope scope() {
    return FsScope(FsScope::granted_patterns(), {},
                   {{"HOME", home_}, {"DOCUMENT", home_ / "Documents"}, {"DESKTOP", home_ / "Desktop"},
                    {"APPDATA", dir_.path() / "appdata"}, {"TEMP", dir_.path() / "tmp"}, {"CWD", dir_.path() / "cwd"}});
  }
  // Must stay before home_, which is built from its path. The physical forms expected below hold
  // only while that path itself contains no link.
  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
};

TEST_F(ScopeTest, AdmitsEverythingButHiddenFoldersOtherThanAVenvUnderHome) {
  FsScope s = scope();
  struct Case { fs::path path; bool admitted; };
  // "**" stops at a component with a leading dot, so .venv is admitted by patterns of its own and
  // .venv/.cache stays out.
  const Case cases[] = {
      {"/usr/share/doc/x.txt", true},
      {"/etc/hosts", true},
      {home_ / "proj/template/phase.py", true},
      {home_ / "proj/.git/config", false},
      {home_ / ".bashrc", false},
      {home_ / "proj/.venv", true},
      {home_ / "proj/.venv/lib/site.py", true},
      {home_ / "proj/.VENV/lib/site.py", true},  // letter case ignored
      {home_ / "proj/.venv/.cache/x", false},
      {home_ / "proj/venv/bin/python", true},
      {dir_.path() / "outside/.venv/x", false},  // a .venv outside home
      {home_ / "innocent/config", false},        // a link into .git
      {home_ / "new-file", false},               // a dangling link to a dot file
      {home_ / "proj/a/../.git/HEAD", false},
      {home_ / "proj/.git/../README.md", true},
      {"relative/path.txt", false},
      {"./x", false},
  };
  for (const Case& c : cases) {
    Status<> r = s.check(c.path);
    EXPECT_EQ(r.has_value(), c.admitted) << c.path;
    // error() may be read only when the result holds no value, hence the second condition. The
    // message repeats the path as passed in, dots included.
    if (!c.admitted && !r) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path.string());
    }
  }
}

TEST_F(ScopeTest, ADroppedFolderAdmitsWhatIsBelowIt) {
  FsScope s = scope();
  EXPECT_FALSE(s.admits(home_ / ".hidden/deep/file"));
  s.admit_dropped(home_ / ".hidden");
  EXPECT_TRUE(s.admits(home_ / ".hidden/deep/file"));
  EXPECT_TRUE(s.admits(home_ / ".hidden"));
  // Begins with the dropped folder's text, but no "/" follows it, so it is not below that folder.
  EXPECT_FALSE(s.admits(home_ / ".hiddenx/file"));
}

TEST_F(ScopeTest, DeniedPatternsWinAndUnknownVariablesDropTheirPattern) {
  FsScope s({"/**", "$NOWHERE/**"}, {"/etc/**"}, {});
  EXPECT_FALSE(s.admits("/etc/passwd"));
  EXPECT_TRUE(s.admits("/var/lib/x"));
  FsScope home_only({"$HOME/**"}, {}, {{"HOME", home_}});
  EXPECT_TRUE(home_only.admits(home_ / "proj/x"));
  EXPECT_FALSE(home_only.admits("/var/lib/x"));
}

TEST_F(ScopeTest, ThePhysicalFormFollowsLinksWhereverTheWalkMeetsThem) {
  fs::create_symlink("proj/.venv/lib", home_ / "relative");
  // A link to itself uses up the 40 links the walk allows, after which the name is kept as
  // written.
  fs::create_symlink("loop", home_ / "loop");
  // Comes to 12 + 2000 * 2 = 4012 bytes, just under a PATH_MAX of 4096, so its length does not
  // refuse it.
  std::string deep_missing = "/nonexistent";
  for (int i = 0; i < 2000; ++i) deep_missing += "/a";
  struct Case { fs::path path; std::optional<fs::path> physical; };
  const Case cases[] = {
      {home_ / "innocent/config", home_ / "proj/.git/config"},
      {home_ / "new-file", home_ / ".ssh/authorized_keys"},  // dangling: its target
      {home_ / "relative/site.py", home_ / "proj/.venv/lib/site.py"},
      {home_ / "innocent/../README.md", home_ / "proj/README.md"},  // ".." from the link's target
      {home_ / "missing/../innocent/x", home_ / "proj/.git/x"},  // back out of a missing folder
      {home_ / "missing/a/../../innocent", home_ / "proj/.git"},
      {home_ / "loop/x", home_ / "loop/x"},                  // the links run out: taken as written
      {"//usr///share/./doc/", "/usr/share/doc"},
      {"/..", "/"},
      {deep_missing, deep_missing},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_physically(c.path), c.physical) << c.path;
  FsScope s = scope();
  // As written this is innocent/x under home, which the patterns admit; the resolved form in .git
  // refuses it.
  EXPECT_FALSE(s.admits(home_ / "missing/../innocent/x"));
  EXPECT_TRUE(s.admits(deep_missing));
}

TEST_F(ScopeTest, APathWhoseResolvedFormOutgrowsTheSystemsLimitIsRefused) {
  // A link to a folder 3,000 bytes deep; below it a short text reaches past
  // PATH_MAX once the link is followed.
  fs::path far = dir_.path() / "far";
  while (far.native().size() < 3000) far /= std::string(200, 'f');
  fs::create_directories(far);
  fs::create_symlink(far, home_ / "far");
  fs::path below = home_ / "far";
  for (int i = 0; i < 6; ++i) below /= std::string(200, 'b');
  ASSERT_LT(below.native().size(), size_t{PATH_MAX});
  // At least 3,000 bytes for the folder and 6 * 201 for the names below it make 4,206, past a
  // limit of 4,096.
  EXPECT_EQ(resolve_physically(below), std::nullopt);
  EXPECT_EQ(scope().check(below).error(), "forbidden path: " + below.string());
  EXPECT_TRUE(scope().admits(home_ / "far" / std::string(200, 'b')));
}

// The names the walk hands the system, as strace(1) sees them: their bytes
// in all. A path of many components costs as much as its length, not its
// square (each step names one component in the folder reached so far).
TEST_F(ScopeTest, TheWalkNamesEachComponentToTheSystemOnce) {
  if (!process::run_to_end(process::Command("strace", {"-V"})))
    ZR_SKIP_UNPREPARED("strace is not installed (scripts/setup.sh installs it)");
  fs::path deep = dir_.path() / "deep";
  while (deep.native().size() < 2000) deep /= "a";
  fs::create_directories(deep);
  fs::create_symlink(deep, home_ / "deep-link");
  const fs::path walked = home_ / "deep-link" / "file";

  // The pipe holds the child back until strace is attached; otherwise the walk could be over
  // before anything is recorded.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c;
    (void)!::read(go[0], &c, 1);
    ::_exit(resolve_physically(walked) == deep / "file" ? 0 : 3);
  }
  ::close(go[0]);
  const fs::path trace = dir_.path() / "trace.txt";
  // The call returns only when strace does, and strace stays until the child ends, so it needs a
  // thread of its own.
  std::thread tracer([&] {
    (void)process::run_to_end(process::Command(
        "strace", {"-qq", "-e", "trace=readlink,readlinkat,openat", "-s", "8192", "-o", trace.string(), "-p",
                   std::to_string(child)}));
  });
  // Once traced, the child may walk.
  auto traced = [&] {
    std::ifstream status(fmt::format("/proc/{}/status", child));
    // The label is 10 characters long. A value of 0 leaves nothing once tabs, blanks and zeros are
    // skipped; 1204 stops at its "1".
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("TracerPid:")) return line.find_first_not_of("\t 0", 10) != std::string::npos;
    return false;
  };
  while (!traced()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (void)!::write(go[1], "x", 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The trace is complete only once strace has ended, so this comes before reading it.
  tracer.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  size_t calls = 0, named = 0;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    ++calls;
    named += close - open - 1;
  }
  const size_t length = walked.native().size() + deep.native().size();  // the path, and the link's target
  // Without this floor an empty trace would pass the next check.
  EXPECT_GT(calls, 900u);
  // An existing component is named twice, to readlinkat and to openat, hence the factor 2. Passing
  // the whole path so far at each of about 1,000 steps would come to about a million bytes,
  // against a bound of some 4,000.
  EXPECT_LE(named, 2 * length) << calls << " calls";
}

}  // namespace
}  // namespace zr::shell::plugins
