#include "shell/plugins/fs/fs_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "doc/json.h"
#include "shell/plugins/args.h"
#include "shell/plugins/fake_host.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  FsTest()
      : plugin_(FsScope(FsScope::granted_patterns(), {}, {{"HOME", dir_.path() / "home"}})) {
    fs::create_directories(home() / "proj/.git");
  }
  fs::path home() const { return dir_.path() / "home"; }
  Result<doc::Node> call(std::string_view command, const std::string& args) {
    auto r = host_.call(plugin_, command, doc::parse_json(args).value());
    EXPECT_TRUE(r.has_value()) << command;
    return r ? *r : std::unexpected(std::string("not found"));
  }
  std::string ok(std::string_view command, const std::string& args) {
    Result<doc::Node> r = call(command, args);
    EXPECT_TRUE(r.has_value()) << command << ": " << (r ? "" : r.error());
    return r ? doc::write_json(*r) : "";
  }
  static std::string q(const fs::path& p) { return doc::write_json(doc::Node::string(p.string())); }

  test::TempDir dir_;
  FakeHost host_{dir_.path()};
  FsPlugin plugin_;
};

TEST_F(FsTest, WholeFilesFoldersAndListings) {
  const fs::path folder = home() / "templates/t1";
  ok("mkdir", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", q(folder)));
  ok("write_file", fmt::format(R"({{"path":{},"data":"name: demo\n"}})", q(folder / "procedure.yaml")));
  ok("write_file", fmt::format(R"({{"path":{},"data":[104,105]}})", q(folder / "b.bin")));
  ok("write_file", fmt::format(R"({{"path":{},"data":[33],"options":{{"append":true}}}})", q(folder / "b.bin")));
  EXPECT_EQ(dir_.read("home/templates/t1/procedure.yaml"), "name: demo\n");
  EXPECT_EQ(dir_.read("home/templates/t1/b.bin"), "hi!");
  EXPECT_EQ(ok("exists", fmt::format(R"({{"path":{}}})", q(folder / "b.bin"))), "true");
  EXPECT_EQ(ok("exists", fmt::format(R"({{"path":{}}})", q(folder / "none"))), "false");
  EXPECT_EQ(ok("read_dir", fmt::format(R"({{"path":{}}})", q(home() / "templates"))),
            R"([{"name":"t1","isDirectory":true,"isFile":false,"isSymlink":false}])");
  ok("copy_file", fmt::format(R"({{"fromPath":{},"toPath":{}}})", q(folder / "b.bin"), q(folder / "c.bin")));
  ok("rename", fmt::format(R"({{"oldPath":{},"newPath":{}}})", q(folder / "c.bin"), q(folder / "d.bin")));
  EXPECT_EQ(dir_.read("home/templates/t1/d.bin"), "hi!");
  // createNew refuses an existing file; create: false a missing one.
  EXPECT_FALSE(call("write_file", fmt::format(R"({{"path":{},"data":"x","options":{{"createNew":true}}}})", q(folder / "d.bin"))));
  EXPECT_FALSE(call("write_file", fmt::format(R"({{"path":{},"data":"x","options":{{"create":false}}}})", q(folder / "e.bin"))));
  EXPECT_EQ(dir_.read("home/templates/t1/d.bin"), "hi!");
  ok("remove", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", q(home() / "templates")));
  EXPECT_FALSE(fs::exists(home() / "templates"));
}

TEST_F(FsTest, AReplacedFileKeepsItsModeAndANewOneTakesTheGivenMode) {
  const fs::path f = home() / "run.sh";
  ok("write_file", fmt::format(R"({{"path":{},"data":"a","options":{{"mode":448}}}})", q(f)));  // 0700
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ok("write_file", fmt::format(R"({{"path":{},"data":"bb"}})", q(f)));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(dir_.read("home/run.sh"), "bb");
}

TEST_F(FsTest, OpenFilesReadWriteSeekStatAndTruncate) {
  const fs::path f = home() / "data.bin";
  const uint64_t rid = call("open", fmt::format(R"({{"path":{},"options":{{"read":true,"write":true,"create":true}}}})", q(f))).value().u;
  const std::string r = fmt::format(R"("rid":{})", rid);
  EXPECT_EQ(ok("write", fmt::format(R"({{{},"data":[1,2,3,4,5]}})", r)), "5");
  EXPECT_EQ(ok("seek", fmt::format(R"({{{},"offset":1,"whence":0}})", r)), "1");
  EXPECT_EQ(ok("read", fmt::format(R"({{{},"len":3}})", r)), "[[2,3,4],3]");
  EXPECT_EQ(ok("seek", fmt::format(R"({{{},"offset":-1,"whence":2}})", r)), "4");
  ok("ftruncate", fmt::format(R"({{{},"len":2}})", r));
  Result<doc::Node> info = call("fstat", fmt::format("{{{}}}", r));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(doc::write_json(*member(*info, "size")), "2");
  EXPECT_TRUE(member(*info, "isFile")->b);
  ASSERT_TRUE(host_.resources().close(static_cast<uint32_t>(rid)));
  EXPECT_EQ(call("read", fmt::format(R"({{{},"len":1}})", r)).error(), fmt::format("no open file has the resource id {}", rid));
}

TEST_F(FsTest, EveryPathIsCheckedAndARefusedOneTouchesNothing) {
  fs::create_symlink(home() / "proj/.git", home() / "link");
  const fs::path paths[] = {home() / "proj/.git/hooks/pre-commit", home() / ".profile", home() / "link/config"};
  for (const fs::path& p : paths) {
    SCOPED_TRACE(p.string());
    const std::string want = "forbidden path: " + p.string();
    EXPECT_EQ(call("write_file", fmt::format(R"({{"path":{},"data":"x"}})", q(p))).error(), want);
    EXPECT_EQ(call("exists", fmt::format(R"({{"path":{}}})", q(p))).error(), want);
    EXPECT_EQ(call("mkdir", fmt::format(R"({{"path":{}}})", q(p))).error(), want);
    EXPECT_EQ(call("open", fmt::format(R"({{"path":{},"options":{{"create":true,"write":true}}}})", q(p))).error(), want);
    EXPECT_EQ(call("copy_file", fmt::format(R"({{"fromPath":{},"toPath":{}}})", q(home() / "a"), q(p))).error(), want);
    EXPECT_EQ(call("rename", fmt::format(R"({{"oldPath":{},"newPath":{}}})", q(p), q(home() / "b"))).error(), want);
  }
  EXPECT_FALSE(fs::exists(home() / ".profile"));
  EXPECT_TRUE(fs::is_empty(home() / "proj/.git"));
  EXPECT_EQ(call("write_file", R"({"path":"relative.txt","data":"x"})").error(), "forbidden path: relative.txt");
  // A base folder number joins first, then the scope decides.
  host_.set_bridge_mode(false);
  EXPECT_EQ(call("write_file", R"({"path":".hidden","data":"x","options":{"baseDir":14}})").error(),
            "forbidden path: " + (host_.data_dir() / ".hidden").string());
  fs::create_directories(host_.data_dir());
  ok("write_file", R"({"path":"visible.json","data":"{}","options":{"baseDir":14}})");
  EXPECT_EQ(dir_.read("data/visible.json"), "{}");
  EXPECT_FALSE(host_.call(plugin_, "size", doc::Node::map()).has_value());
}

}  // namespace
}  // namespace zr::shell::plugins
