/*
 * Builds real folder trees in temporary directories, runs collect_yaml_files() over them and
 * compares the relative paths it appends with the expected ones. Most tests go through listing(),
 * which passes one folder as both base and start. The unreadable-folder and missing-folder tests
 * call the function directly, because they look at its status as well as its output. The last test
 * checks the JSON text of a LoadProcedureResponse.
 */
#include "procedure/commands/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "doc/json.h"
#include "in_child.h"
#include "test_dir.h"

namespace zr::procedure::commands {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  auto r = collect_yaml_files(dir, dir, out);
  EXPECT_TRUE(r.has_value());
  // The file system decides the listing order, so it is sorted by bytes here; upper case comes
  // first, "Pending/g.yaml" before "a.yaml".
  std::sort(out.begin(), out.end());
  return out;
}

// Both name checks are case-sensitive: "c.YAML" is left out, and "Pending" is entered while
// "pending" is skipped at either depth.
TEST(CollectYamlFiles, ExtensionsAndPendingFolders) {
  test::TempDir dir;
  for (const char* f : {"a.yaml", "b.yml", "c.YAML", "pending/d.yaml", "sub/e.yaml", "sub/pending/f.yml", "notes.txt",
                        "Pending/g.yaml"})
    dir.write(f, "x");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Pending/g.yaml", "a.yaml", "b.yml", "sub/e.yaml"}));
}

TEST(CollectYamlFiles, FollowsLinksButNotLoops) {
  test::TempDir dir;
  dir.write("real/p.yaml", "x");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The walk marks the top folder before it starts, so "real/up" counts as already visited and is
  // not entered.
  fs::create_directory_symlink(dir.path(), dir.path() / "real" / "up");  // loops back to the top
  // The real folder is listed once, through whichever name comes first.
  auto files = listing(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == "link/p.yaml" || files[0] == "real/p.yaml") << files[0];
}

// Entries that are not folders are listed by their extension whatever they
// are: dangling links, links to files, a link to itself.
TEST(CollectYamlFiles, EntriesThatAreNotFolders) {
  test::TempDir dir;
  dir.write("real.yaml", "x");
  fs::create_symlink(dir.path() / "missing.yaml", dir.path() / "dangling.yaml");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling.txt");
  fs::create_symlink(dir.path() / "real.yaml", dir.path() / "to-file.yml");
  // Following this link fails, so it does not count as a folder and its extension alone decides.
  fs::create_symlink(dir.path() / "self.yaml", dir.path() / "self.yaml");
  fs::create_directory(dir.path() / "folder.yaml");
  dir.write("folder.yaml/inner.yml", "x");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"dangling.yaml", "folder.yaml/inner.yml", "real.yaml",
                                                           "self.yaml", "to-file.yml"}));
}

// A fan of links (every folder holding two links to the next) is listed
// with one visit per real folder, not one per path.
TEST(CollectYamlFiles, LinkFansVisitEachFolderOnce) {
  test::TempDir dir;
  // From f0 alone, 2^16 = 65536 link paths lead to f16; marking folders by device and inode leaves
  // 17 visits below the top.
  constexpr int kLevels = 16;
  for (int i = 0; i <= kLevels; ++i) dir.write(fmt::format("f{0}/p{0}.yaml", i), "x");
  for (int i = 0; i < kLevels; ++i) {
    for (const char* name : {"a", "b"})
      fs::create_directory_symlink(dir.path() / fmt::format("f{}", i + 1), dir.path() / fmt::format("f{}", i) / name);
  }
  std::vector<std::string> files = listing(dir.path());
  ASSERT_EQ(files.size(), size_t{kLevels + 1});
  for (int i = 0; i <= kLevels; ++i) {
    // The path in front depends on which name is met first ("f1/p1.yaml" or "f0/a/p1.yaml"), so
    // only the ending is compared.
    const std::string name = fmt::format("/p{}.yaml", i);
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(name); }), 1)
        << name;
  }
}

// A folder below the top that cannot be listed is skipped; the rest of the
// tree is still listed. Run as an unprivileged user when the tests run as
// root (root lists any folder).
TEST(CollectYamlFiles, UnreadableFolderIsSkipped) {
  test::TempDir dir;
  dir.write("a.yaml", "x");
  dir.write("locked/inside.yaml", "x");
  dir.write("z/after.yaml", "x");
  dir.write("z/locked/deep.yml", "x");
  // The child may run as another user, who needs rights on the top folder and "z" to reach the
  // locked folders.
  fs::permissions(dir.path(), fs::perms::all);
  for (const char* p : {"z"}) fs::permissions(dir.path() / p, fs::perms::all);
  for (const char* p : {"locked", "z/locked"}) fs::permissions(dir.path() / p, fs::perms::none);

  test::ChildOutcome child = test::run_in_child([&](std::string& text) {
    // The group is changed first, since giving up root also gives up the right to change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    std::vector<std::string> out;
    auto r = collect_yaml_files(dir.path(), dir.path(), out);
    text = r ? "ok" : "error " + r.error().message;
    for (const auto& f : out) text += "\n" + f;
    return 0;
  });
  // Rights come back before the assertion, which may return early, so the folders can be emptied
  // again.
  for (const char* p : {"locked", "z/locked"}) fs::permissions(dir.path() / p, fs::perms::owner_all);
  ASSERT_TRUE(child.exited && child.code == 0) << child.output;
  const std::string& got = child.output;

  std::vector<std::string> lines;
  // Using <= makes even empty output give one line, so taking the files from the second line on
  // stays valid.
  for (size_t start = 0; start <= got.size();) {
    size_t end = got.find('\n', start);
    if (end == std::string::npos) end = got.size();
    lines.push_back(got.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "ok");
  std::vector<std::string> files(lines.begin() + 1, lines.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.yaml", "z/after.yaml"}));
}

TEST(CollectYamlFiles, UnlistableFolderIsAnIoError) {
  test::TempDir dir;
  std::vector<std::string> out;
  auto r = collect_yaml_files(dir.path(), dir.path() / "missing", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error::ErrorCode::IoError);
  EXPECT_TRUE(r.error().message.starts_with("Failed to read directory: ")) << r.error().message;
  // The first 28 characters end before the message's value, which holds system text.
  EXPECT_EQ(doc::write_json(r.error().to_json()).substr(0, 28), R"({"code":"io-error","message")");
}

// Fields left unset are still written, as empty strings, lists or maps.
TEST(LoadProcedureResponse, JsonKeyOrder) {
  LoadProcedureResponse resp;
  resp.procedure_dir = "/p";
  resp.config.name = "N";
  resp.config.version = "1";
  EXPECT_EQ(doc::write_json(resp.to_json()),
            R"({"procedure_dir":"/p","config":{"name":"N","version":"1","description":"","plugs":[],"main":[]},)"
            R"("validation":{"is_valid":true,"diagnostics":[],"phase_plugs":{}}})");
}

}  // namespace
}  // namespace zr::procedure::commands
