#include "core/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "in_child.h"
#include "test_dir.h"

namespace zr {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReplaceFileAtomically, CreatesAndReplacesKeepingTheModeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir.path() / "report.json";

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace_file_atomically(target, "{\n  \"a\": 1\n}"));
  ::umask(mask);
  EXPECT_EQ(dir.read("report.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(target), 0644u);

  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file_atomically(target, "{}"));
  EXPECT_EQ(dir.read("report.json"), "{}");
  EXPECT_EQ(mode_of(target), 0600u);

  ASSERT_TRUE(replace_file_atomically(target, ""));
  EXPECT_EQ(dir.read("report.json"), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.json"});
}

TEST(ReplaceFileAtomically, AFailedWriteChangesNothing) {
  test::TempDir dir;

  auto missing = replace_file_atomically(dir.path() / "gone" / "report.json", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot create a temporary file in " + (dir.path() / "gone").string() + ": No such file or directory");

  // A directory where the file should be: the rename fails, the directory
  // and what it holds stay, and the temporary file is gone again.
  dir.write("report.json/keep.txt", "kept");
  auto onto_dir = replace_file_atomically(dir.path() / "report.json", "{}");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error(), "cannot replace " + (dir.path() / "report.json").string() + ": Is a directory");
  EXPECT_EQ(dir.read("report.json/keep.txt"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.json"});
}

// A link is written through: the target gets the text, the link stays, and
// nothing new appears beside the link. A dangling link's target is created.
TEST(ReplaceFileAtomically, WritesThroughSymbolicLinks) {
  test::TempDir dir;
  dir.write("real/report.json", "old");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  fs::create_symlink("report.json", dir.path() / "real" / "link.json");
  fs::create_symlink(dir.path() / "real" / "link.json", dir.path() / "chain.json");

  ASSERT_TRUE(replace_file_atomically(dir.path() / "chain.json", "new"));
  EXPECT_EQ(dir.read("real/report.json"), "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "chain.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "real" / "link.json"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"alias", "chain.json", "real"}));

  fs::create_symlink("made.json", dir.path() / "dangling.json");
  ASSERT_TRUE(replace_file_atomically(dir.path() / "dangling.json", "made"));
  EXPECT_EQ(dir.read("made.json"), "made");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.json"));
  EXPECT_EQ(write_target(dir.path() / "alias" / "report.json"), dir.path() / "alias" / "report.json");
}

// Read-change-write cycles under the file's lock, from many threads and
// through two names of one file: no increment is lost.
TEST(ReplaceFileAtomically, UpdatesUnderTheLockLoseNothing) {
  test::TempDir dir;
  dir.write("count.txt", "0");
  fs::create_symlink("count.txt", dir.path() / "other.txt");
  constexpr int kThreads = 8, kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const fs::path name = dir.path() / (t % 2 ? "count.txt" : "other.txt");
      for (int i = 0; i < kRounds; ++i) {
        UserFileLock lock = UserFileLock::acquire(name);
        Result<std::string> text = read_file_bytes(name);
        ASSERT_TRUE(text) << text.error();
        ASSERT_TRUE(replace_file_atomically(name, std::to_string(std::stoi(*text) + 1)));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(dir.read("count.txt"), std::to_string(kThreads * kRounds));
  EXPECT_EQ(read_file_bytes(dir.path() / "gone").error(), "No such file or directory");
  EXPECT_EQ(read_file_bytes(dir.path()).error(), "Is a directory");
}

// What tells a replacement from a rewrite in place: a reader that opened
// the old file keeps reading the old bytes, and the path gives the new ones.
TEST(ReplaceFileAtomically, AReaderOfTheOldFileKeepsItsBytes) {
  test::TempDir dir;
  const fs::path target = dir.path() / "report.json";
  const std::string old_text = "{\n  \"run\": \"old\"\n}\n" + std::string(100000, ' ');
  ASSERT_TRUE(replace_file_atomically(target, old_text));
  const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char first[8] = {};
  ASSERT_EQ(::read(reader, first, sizeof first), static_cast<ssize_t>(sizeof first));

  ASSERT_TRUE(replace_file_atomically(target, "{\"run\": \"new\"}"));
  std::string rest;
  char buf[65536];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) rest.append(buf, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(std::string(first, sizeof first) + rest, old_text);
  EXPECT_EQ(dir.read("report.json"), "{\"run\": \"new\"}");
}

// A write that fails part of the way (here the file-size limit stops it
// after 64 KiB of a 1 MiB text) leaves the old file whole and no temporary
// file behind. Run in a child: the limit is the process's.
TEST(ReplaceFileAtomically, AWriteThatFailsMidwayLeavesTheOldFileWhole) {
  test::TempDir dir;
  const fs::path target = dir.path() / "report.json";
  const std::string old_text = "{\"run\": \"old\", \"pad\": \"" + std::string(200000, 'o') + "\"}";
  ASSERT_TRUE(replace_file_atomically(target, old_text));

  test::ChildOutcome child = test::run_in_child([&](std::string& text) {
    ::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal
    rlimit rl{};
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = 64 << 10;
    ::setrlimit(RLIMIT_FSIZE, &rl);
    auto r = replace_file_atomically(target, std::string(1 << 20, 'n'));
    text = r ? "replaced" : r.error();
    return 0;
  });
  ASSERT_TRUE(child.exited && child.code == 0) << child.output;
  EXPECT_TRUE(child.output.starts_with("cannot write ")) << child.output;
  EXPECT_TRUE(child.output.ends_with(": File too large")) << child.output;
  EXPECT_EQ(dir.read("report.json"), old_text);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.json"});
}

// Writes through a folder's descriptor: what is renamed or linked along its
// path afterwards changes nothing, and a link inside it is replaced, never
// followed. A folder that is a link, or another user's, is refused.
TEST(OpenFolder, WritesStayInTheFolderThatWasOpened) {
  test::TempDir dir;
  const fs::path outside = dir.write("outside.txt", "keep\n");
  fs::create_directories(dir.path() / "run");
  Result<OpenFolder> run = OpenFolder::open_own(dir.path() / "run");
  ASSERT_TRUE(run) << run.error();
  fs::rename(dir.path() / "run", dir.path() / "moved");
  fs::create_directories(dir.path() / "run");
  fs::create_symlink(outside, dir.path() / "run" / "report.json");
  fs::create_symlink(outside, dir.path() / "moved" / "link.json");

  ASSERT_TRUE(replace_file_atomically_at(*run, "report.json", "{}"));
  ASSERT_TRUE(replace_file_atomically_at(*run, "link.json", "[]"));
  EXPECT_EQ(dir.read("outside.txt"), "keep\n");
  EXPECT_EQ(dir.read("moved/report.json"), "{}");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "moved" / "link.json"));
  EXPECT_EQ(dir.read("moved/link.json"), "[]");
  EXPECT_EQ(names_in(dir.path() / "moved"), (std::vector<std::string>{"link.json", "report.json"}));

  // A new file never takes an existing name, a link included.
  auto taken = create_file_at(*run, "link.json", "x");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "File exists");

  fs::create_directory_symlink(dir.path() / "moved", dir.path() / "alias");
  auto link = OpenFolder::open_own(dir.path() / "alias");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), (dir.path() / "alias").string() + ": Not a directory");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir.path() / "run").c_str(), 65534, 65534), 0);
    auto foreign = OpenFolder::open_own(dir.path() / "run");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), (dir.path() / "run").string() + " is not a folder of this user");
  }
}

}  // namespace
}  // namespace zr
