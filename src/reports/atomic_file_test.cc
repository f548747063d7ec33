/*
 * Checks replacing a file in one step, on real files in a temporary folder. A success must leave
 * the new content under the right mode, and a failure must leave what was there. Both tests end by
 * listing the folder, where a forgotten temporary file would show up.
 */
#include "reports/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_dir.h"

namespace zr::reports {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, hence the sort. Names starting with a dot are listed too, as the
// temporary ones do.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type and keeps the permission, set-id and sticky bits.
  return st.st_mode & 07777;
}

TEST(ReplaceFileAtomically, CreatesAndReplacesKeepingTheModeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir.path() / "report.json";

  // A fixed umask makes the new file's mode predictable: 0666 without 022 is 0644.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace_file_atomically(target, "{\n  \"a\": 1\n}"));
  ::umask(mask);
  EXPECT_EQ(dir.read("report.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(target), 0644u);

  // 0600 differs from what the umask would give, so finding it afterwards shows the old file's
  // mode was carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file_atomically(target, "{}"));
  EXPECT_EQ(dir.read("report.json"), "{}");
  EXPECT_EQ(mode_of(target), 0600u);

  // Empty content still replaces the file and does not count as nothing to do.
  ASSERT_TRUE(replace_file_atomically(target, ""));
  EXPECT_EQ(dir.read("report.json"), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.json"});
}

TEST(ReplaceFileAtomically, AFailedWriteChangesNothing) {
  test::TempDir dir;

  // The missing parent folder is not created.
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

}  // namespace
}  // namespace zr::reports
