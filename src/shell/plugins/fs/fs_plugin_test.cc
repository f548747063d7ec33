/*
 * Exercises the file commands on real files under a temporary folder, through a fixture that joins
 * a FakeHost to an FsPlugin whose HOME lies in that folder. Arguments are written as JSON text and
 * answers mostly compared as JSON text, as the page would see them. The first tests follow
 * ordinary work on whole and open files. The later ones feed refused paths to the commands,
 * compare the exact error, and then look at the disk to show that nothing was made or changed.
 */
#include "shell/plugins/fs/fs_plugin.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>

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
    // The hidden .git folder is the forbidden target of several tests, which check that it is
    // still empty at the end.
    fs::create_directories(home() / "proj/.git");
  }
  fs::path home() const { return dir_.path() / "home"; }
  // Folds the two layers of the answer into one: an unknown command fails the test and becomes the
  // error "not found", so callers look at a single Result.
  Result<doc::Node> call(std::string_view command, const std::string& args) {
    auto r = host_.call(plugin_, command, doc::parse_json(args).value());
    EXPECT_TRUE(r.has_value()) << command;
    return r ? *r : std::unexpected(std::string("not found"));
  }
  // For commands that must succeed. A failure is recorded with its error and gives "", so the test
  // goes on to its other checks.
  std::string ok(std::string_view command, const std::string& args) {
    Result<doc::Node> r = call(command, args);
    EXPECT_TRUE(r.has_value()) << command << ": " << (r ? "" : r.error());
    return r ? doc::write_json(*r) : "";
  }
  // The path as a JSON string with its quotes and escapes, which is why the templates put a bare
  // {} where a path goes. Their doubled braces are fmt's way to write single ones.
  static std::string q(const fs::path& p) { return doc::write_json(doc::Node::string(p.string())); }

  // The order of these members matters: the host and the plug-in are both built from dir_.path(),
  // so the folder has to be declared first.
  test::TempDir dir_;
  FakeHost host_{dir_.path()};
  FsPlugin plugin_;
};

TEST_F(FsTest, WholeFilesFoldersAndListings) {
  const fs::path folder = home() / "templates/t1";
  ok("mkdir", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", q(folder)));
  ok("write_file", fmt::format(R"({{"path":{},"data":"name: demo\n"}})", q(folder / "procedure.yaml")));
  // Data may be text or byte numbers: 104, 105 is "hi", and the 33 appended next is "!".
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
  // Neither refused write may have touched the file, so the copied content is still there.
  EXPECT_EQ(dir_.read("home/templates/t1/d.bin"), "hi!");
  ok("remove", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", q(home() / "templates")));
  EXPECT_FALSE(fs::exists(home() / "templates"));
}

TEST_F(FsTest, AReplacedFileKeepsItsModeAndANewOneTakesTheGivenMode) {
  const fs::path f = home() / "run.sh";
  // 0700 has no group or other bits, so a usual umask such as 022 takes nothing from it and the
  // test can expect it exactly.
  ok("write_file", fmt::format(R"({{"path":{},"data":"a","options":{{"mode":448}}}})", q(f)));  // 0700
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No mode this time: the replacement must take 0700 over from the file it replaces.
  ok("write_file", fmt::format(R"({{"path":{},"data":"bb"}})", q(f)));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(dir_.read("home/run.sh"), "bb");
}

TEST_F(FsTest, OpenFilesReadWriteSeekStatAndTruncate) {
  const fs::path f = home() / "data.bin";
  // The answer is the bare resource id, which the later calls send back as "rid".
  const uint64_t rid = call("open", fmt::format(R"({{"path":{},"options":{{"read":true,"write":true,"create":true}}}})", q(f))).value().u;
  const std::string r = fmt::format(R"("rid":{})", rid);
  EXPECT_EQ(ok("write", fmt::format(R"({{{},"data":[1,2,3,4,5]}})", r)), "5");
  EXPECT_EQ(ok("seek", fmt::format(R"({{{},"offset":1,"whence":0}})", r)), "1");
  // The write left the position at 5 and the seek moved it to 1, so three bytes from there are 2,
  // 3, 4.
  EXPECT_EQ(ok("read", fmt::format(R"({{{},"len":3}})", r)), "[[2,3,4],3]");
  // One before the end of five bytes is 4.
  EXPECT_EQ(ok("seek", fmt::format(R"({{{},"offset":-1,"whence":2}})", r)), "4");
  ok("ftruncate", fmt::format(R"({{{},"len":2}})", r));
  Result<doc::Node> info = call("fstat", fmt::format("{{{}}}", r));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(doc::write_json(*member(*info, "size")), "2");
  EXPECT_TRUE(member(*info, "isFile")->b);
  // The table drops the file, so the id that worked a moment ago is unknown to the next read.
  ASSERT_TRUE(host_.resources().close(static_cast<uint32_t>(rid)));
  EXPECT_EQ(call("read", fmt::format(R"({{{},"len":1}})", r)).error(), fmt::format("no open file has the resource id {}", rid));
}

TEST_F(FsTest, AReadPutsItsBytesInTheCallsPlaceForBinaryAnswers) {
  std::string all;
  // Every byte value once, zero and those above 127 included, so a path that treated the bytes as
  // text would show up.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const fs::path f = home() / "all.bin";
  dir_.write("home/all.bin", all);
  const uint64_t rid = call("open", fmt::format(R"({{"path":{}}})", q(f))).value().u;
  std::optional<AnswerBytes> bytes;
  const doc::Node args = doc::parse_json(fmt::format(R"({{"rid":{},"len":300}})", rid)).value();
  // Invoked directly because FakeHost::call fills in no place for binary bytes. With one given,
  // the list holds null where the bytes would be; 300 were asked for and 256 are there.
  std::optional<Result<doc::Node>> r = plugin_.invoke(PluginCall{"read", args, host_, {}, 0, &bytes});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(doc::write_json(**r), "[null,256]");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->data, all);
  EXPECT_EQ(bytes->at, std::vector<size_t>{0});
  // At the end: nothing, still in the binary place.
  bytes.reset();
  r = plugin_.invoke(PluginCall{"read", args, host_, {}, 0, &bytes});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(doc::write_json(**r), "[null,0]");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->data, "");
}

TEST_F(FsTest, EveryPathIsCheckedAndARefusedOneTouchesNothing) {
  // The link's own name is not hidden, only its target is, so a check on the spelling of the path
  // alone would let it pass.
  fs::create_symlink(home() / "proj/.git", home() / "link");
  // The last one climbs out of a folder that does not exist yet into the
  // link: a recursive mkdir would make "new" and then write through "link".
  const fs::path paths[] = {home() / "proj/.git/hooks/pre-commit", home() / ".profile", home() / "link/config",
                            home() / "new/../link/config"};
  for (const fs::path& p : paths) {
    SCOPED_TRACE(p.string());
    // The error repeats the path as it was sent, with "new/.." still in it.
    const std::string want = "forbidden path: " + p.string();
    EXPECT_EQ(call("write_file", fmt::format(R"({{"path":{},"data":"x"}})", q(p))).error(), want);
    EXPECT_EQ(call("exists", fmt::format(R"({{"path":{}}})", q(p))).error(), want);
    EXPECT_EQ(call("mkdir", fmt::format(R"({{"path":{}}})", q(p))).error(), want);
    EXPECT_EQ(call("mkdir", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", q(p))).error(), want);
    EXPECT_EQ(call("open", fmt::format(R"({{"path":{},"options":{{"create":true,"write":true}}}})", q(p))).error(), want);
    // The source "a" does not exist, yet the refusal must win over a missing-file error: both
    // paths are checked before the copy starts.
    EXPECT_EQ(call("copy_file", fmt::format(R"({{"fromPath":{},"toPath":{}}})", q(home() / "a"), q(p))).error(), want);
    EXPECT_EQ(call("rename", fmt::format(R"({{"oldPath":{},"newPath":{}}})", q(p), q(home() / "b"))).error(), want);
  }
  EXPECT_FALSE(fs::exists(home() / ".profile"));
  // Would exist if the recursive mkdir had started on "new/../link/config" before the check.
  EXPECT_FALSE(fs::exists(home() / "new"));
  EXPECT_TRUE(fs::is_empty(home() / "proj/.git"));
  EXPECT_EQ(call("write_file", R"({"path":"relative.txt","data":"x"})").error(), "forbidden path: relative.txt");
  // A base folder number joins first, then the scope decides.
  host_.set_bridge_mode(false);
  // Number 14 stands for the host's data folder, as the expected path shows. The refusal is for
  // the joined path.
  EXPECT_EQ(call("write_file", R"({"path":".hidden","data":"x","options":{"baseDir":14}})").error(),
            "forbidden path: " + (host_.data_dir() / ".hidden").string());
  // write_file is not asked to make parent folders, so the data folder has to be there first.
  fs::create_directories(host_.data_dir());
  ok("write_file", R"({"path":"visible.json","data":"{}","options":{"baseDir":14}})");
  EXPECT_EQ(dir_.read("data/visible.json"), "{}");
  EXPECT_FALSE(host_.call(plugin_, "size", doc::Node::map()).has_value());
}

// "/nonexistent" and 2,000 components of "a": within the system's limit,
// and one step of the scope's walk per component.
std::string deep_path(const std::string& under, size_t components) {
  std::string p = under;
  // Two bytes per component: the 12 bytes of "/nonexistent" and 2,000 components make the 4,012
  // asserted below.
  for (size_t i = 0; i < components; ++i) p += "/a";
  return p;
}

TEST_F(FsTest, APathOfThousandsOfComponentsWithinTheSystemsLimitIsAnswered) {
  const std::string missing = deep_path("/nonexistent", 2000);
  ASSERT_EQ(missing.size(), 4012u);
  for (const char* command : {"exists", "read_dir", "remove", "mkdir"}) {
    SCOPED_TRACE(command);
    Result<doc::Node> r = call(command, fmt::format(R"({{"path":{}}})", q(missing)));
    // A missing path is an ordinary false for `exists`. The other commands fail, and the error
    // must carry the path, which shows that it came from an answer about this path.
    if (std::string_view(command) == "exists") EXPECT_EQ(doc::write_json(r.value()), "false");
    else EXPECT_TRUE(!r && r.error().find("/nonexistent/a/a/a") != std::string::npos) << (r ? "answered" : r.error());
  }
  // The same depth through folders that exist, and a link at the bottom
  // into a hidden folder.
  const std::string deep = deep_path(home().string(), (4000 - home().string().size()) / 2);
  // Made one level at a time, each mkdir adding a component to the last path, until the length
  // matches deep.
  std::string made = home().string();
  while (made.size() < deep.size()) ASSERT_EQ(::mkdir((made += "/a").c_str(), 0700), 0) << made.size();
  fs::create_symlink(home() / "proj/.git", deep + "/git");
  EXPECT_EQ(ok("exists", fmt::format(R"({{"path":{}}})", q(deep))), "true");
  // The forbidden part shows only when the link at the very bottom is followed, so the check must
  // not give up on the way down.
  EXPECT_EQ(call("write_file", fmt::format(R"({{"path":{},"data":"x"}})", q(deep + "/git/config"))).error(),
            "forbidden path: " + deep + "/git/config");
  EXPECT_TRUE(fs::is_empty(home() / "proj/.git"));
}

TEST_F(FsTest, APathWithANulOrBeyondTheSystemsLimitIsRefusedByEveryCommandThatTakesOne) {
  // These two files are compared at the end, to show that no refused command changed them.
  dir_.write("home/.ssh/known_hosts", "host KEEP\n");
  dir_.write("home/notes.txt", "keep\n");
  const std::string good = q(home() / "notes.txt");
  // The scope sees the whole text, the system call stops at the NUL (and
  // makes the missing file).
  const std::string nul = (home() / ".ssh/authorized_keys").string() + std::string(1, '\0') + "/../..";
  // 2,100 components are 4,200 bytes even without the home folder, above a PATH_MAX of 4,096.
  const std::string too_long = deep_path(home().string(), 2100);
  ASSERT_GE(too_long.size(), size_t{PATH_MAX});
  const std::string why_nul = "the path holds a NUL character";
  const std::string why_long = fmt::format("the path is {} bytes long, longer than the system's limit of {}",
                                           too_long.size(), PATH_MAX - 1);
  // key is the argument the error must blame. Commands with two paths are listed twice, with the
  // bad path on either side, so that checking only one of them would fail.
  struct Case { const char* command; const char* key; std::string args; };
  for (const auto& [bad, why] : {std::pair{nul, why_nul}, std::pair{too_long, why_long}}) {
    const std::string b = q(bad);
    const Case cases[] = {
        {"write_file", "path", fmt::format(R"({{"path":{},"data":"ssh-ed25519 EVIL\n"}})", b)},
        {"exists", "path", fmt::format(R"({{"path":{}}})", b)},
        {"mkdir", "path", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", b)},
        {"read_dir", "path", fmt::format(R"({{"path":{}}})", b)},
        {"remove", "path", fmt::format(R"({{"path":{},"options":{{"recursive":true}}}})", b)},
        {"write_file", "path", fmt::format(R"({{"path":{},"data":"x","options":{{"append":true}}}})", b)},
        {"open", "path", fmt::format(R"({{"path":{},"options":{{"write":true,"create":true,"truncate":true}}}})", b)},
        {"copy_file", "toPath", fmt::format(R"({{"fromPath":{},"toPath":{}}})", good, b)},
        {"copy_file", "fromPath", fmt::format(R"({{"fromPath":{},"toPath":{}}})", b, good)},
        {"rename", "newPath", fmt::format(R"({{"oldPath":{},"newPath":{}}})", good, b)},
        {"rename", "oldPath", fmt::format(R"({{"oldPath":{},"newPath":{}}})", b, good)},
    };
    for (const Case& c : cases) {
      // Cut short because the long path would fill the trace with thousands of bytes.
      SCOPED_TRACE(c.args.substr(0, 120));
      EXPECT_EQ(call(c.command, c.args).error(), fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, why));
    }
  }
  // A relative path joined to a base folder is measured as joined.
  host_.set_bridge_mode(false);
  // 4,081 bytes, below the limit by itself; only the data folder in front takes it over, which the
  // assertion below confirms.
  const std::string rel = deep_path("a", 2040);
  const size_t joined = (host_.data_dir() / rel).native().size();
  ASSERT_GE(joined, size_t{PATH_MAX});
  EXPECT_EQ(call("write_file", fmt::format(R"({{"path":{},"data":"x","options":{{"baseDir":14}}}})", q(rel))).error(),
            fmt::format("invalid args `path` for command `write_file`: the path is {} bytes long, longer than the "
                        "system's limit of {}", joined, PATH_MAX - 1));
  EXPECT_EQ(dir_.read("home/.ssh/known_hosts"), "host KEEP\n");
  EXPECT_EQ(dir_.read("home/notes.txt"), "keep\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The home folder holds just what the fixture and this test put there, so no command left a new
  // file or folder behind.
  EXPECT_EQ(names, (std::vector<std::string>{".ssh", "notes.txt", "proj"}));
  // Only known_hosts: the authorized_keys file named before the NUL was not made.
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / ".ssh"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(host_.data_dir()));
}

}  // namespace
}  // namespace zr::shell::plugins
