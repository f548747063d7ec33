#include "procedure/commands/commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "doc/json.h"
#include "test_dir.h"

namespace zr::procedure::commands {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  auto r = collect_yaml_files(dir, dir, out);
  EXPECT_TRUE(r.has_value());
  std::sort(out.begin(), out.end());
  return out;
}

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
  fs::create_directory_symlink(dir.path(), dir.path() / "real" / "up");  // loops back to the top
  auto files = listing(dir.path());
  EXPECT_EQ(files, (std::vector<std::string>{"link/p.yaml", "real/p.yaml"}));
}

TEST(CollectYamlFiles, UnlistableFolderIsAnIoError) {
  test::TempDir dir;
  std::vector<std::string> out;
  auto r = collect_yaml_files(dir.path(), dir.path() / "missing", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error::ErrorCode::IoError);
  EXPECT_TRUE(r.error().message.starts_with("Failed to read directory: ")) << r.error().message;
  EXPECT_EQ(doc::write_json(r.error().to_json()).substr(0, 28), R"({"code":"io-error","message")");
}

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
