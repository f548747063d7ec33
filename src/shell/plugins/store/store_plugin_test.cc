/*
 * Drives the store plug-in through its command interface with JSON text in and JSON text out,
 * against a fake host whose data folder lies in a temporary directory. The fixture's helpers peel
 * off the two layers of an answer, first whether the command is known and then whether it
 * succeeded, so a test can compare plain strings. Between them the tests cover persistence, saving
 * by hand, closed ids, refused names and unreadable files.
 */
#include "shell/plugins/store/store_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "doc/json.h"
#include "shell/plugins/fake_host.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

doc::Node json(std::string_view text) { return doc::parse_json(text).value(); }

class StoreTest : public ::testing::Test {
 protected:
  // An unknown command fails the test here and becomes an ordinary error, so callers have one kind
  // of failure to look at.
  Result<doc::Node> call(std::string_view command, std::string_view args) {
    auto r = host_.call(plugin_, command, json(args));
    EXPECT_TRUE(r.has_value()) << command;
    return r ? *r : std::unexpected(std::string("not found"));
  }
  std::string ok(std::string_view command, std::string_view args) {
    Result<doc::Node> r = call(command, args);
    EXPECT_TRUE(r.has_value()) << command << ": " << (r ? "" : r.error());
    return r ? doc::write_json(*r) : "";
  }
  // For loads that must succeed: value() does not return on an error, so a test never goes on with
  // a made-up id.
  uint32_t load(std::string_view name, std::string_view options = "{}") {
    return static_cast<uint32_t>(call("load", fmt::format(R"({{"path":"{}","options":{}}})", name, options)).value().u);
  }

  // Declared first because the host is built from its path; members are destroyed in reverse, so
  // the directory outlives both host and plug-in.
  test::TempDir dir_;
  FakeHost host_{dir_.path()};
  StorePlugin plugin_;
};

TEST_F(StoreTest, KeepsValuesInAPrivateFileAcrossARestart) {
  uint32_t rid = load("credentials.json");
  // The arguments' start, left without its closing brace: for id 3 it is {"rid":3 and each call
  // appends either more members or just the brace.
  const std::string r = fmt::format(R"({{"rid":{})", rid);
  EXPECT_EQ(ok("set", r + R"(,"key":"apiKey","value":"secret-1"})"), "null");
  EXPECT_EQ(ok("set", r + R"(,"key":"dashboard","value":{"url":"https://x.example","n":[1,2]}})"), "null");
  EXPECT_EQ(ok("get", r + R"(,"key":"apiKey"})"), R"(["secret-1",true])");
  EXPECT_EQ(ok("get", r + R"(,"key":"nothing"})"), R"([null,false])");
  EXPECT_EQ(ok("has", r + R"(,"key":"dashboard"})"), "true");
  EXPECT_EQ(ok("keys", r + "}"), R"(["apiKey","dashboard"])");
  EXPECT_EQ(ok("length", r + "}"), "2");
  EXPECT_EQ(ok("entries", r + "}"), R"([["apiKey","secret-1"],["dashboard",{"url":"https://x.example","n":[1,2]}]])");
  EXPECT_EQ(ok("get_store", R"({"path":"credentials.json"})"), std::to_string(rid));
  EXPECT_EQ(ok("load", R"({"path":"credentials.json"})"), std::to_string(rid));

  // Auto-save wrote the file: mode 0600, the JSON object.
  const auto file = host_.data_dir() / "credentials.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(json(dir_.read("data/credentials.json")).entries.size(), 2u);

  // A new application (plug-in and resource table) reads it back.
  FakeHost again(dir_.path());
  StorePlugin fresh;
  // The fresh plug-in has an empty map, so the lookup answers null although the file exists; it
  // takes a load to open it.
  EXPECT_EQ(doc::write_json(again.call(fresh, "get_store", json(R"({"path":"credentials.json"})"))->value()), "null");
  auto rid2 = again.call(fresh, "load", json(R"({"path":"credentials.json"})"))->value().u;
  auto got = again.call(fresh, "get", json(fmt::format(R"({{"rid":{},"key":"apiKey"}})", rid2)));
  EXPECT_EQ(doc::write_json(got->value()), R"(["secret-1",true])");
}

TEST_F(StoreTest, WithoutAutoSaveOnlySaveWritesAndResetReturnsToTheDefaults) {
  uint32_t rid = load("studio-settings.json", R"({"autoSave":false,"defaults":{"language":"en"}})");
  const std::string r = fmt::format(R"({{"rid":{})", rid);
  EXPECT_EQ(ok("get", r + R"(,"key":"language"})"), R"(["en",true])");
  ok("set", r + R"(,"key":"language","value":"de"})");
  EXPECT_FALSE(std::filesystem::exists(host_.data_dir() / "studio-settings.json"));
  ok("save", r + "}");
  EXPECT_EQ(dir_.read("data/studio-settings.json"), "{\n  \"language\": \"de\"\n}");
  // Set but not saved, so the reload below must drop "theme" and bring back the single key that
  // was saved.
  ok("set", r + R"(,"key":"theme","value":"dark"})");
  ok("reload", r + "}");
  EXPECT_EQ(ok("keys", r + "}"), R"(["language"])");
  EXPECT_EQ(ok("delete", r + R"(,"key":"language"})"), "true");
  EXPECT_EQ(ok("delete", r + R"(,"key":"language"})"), "false");
  ok("reset", r + "}");
  // "en" comes from the defaults given at load, not from the file, which still held "de" when last
  // saved.
  EXPECT_EQ(ok("values", r + "}"), R"(["en"])");
  ok("clear", r + "}");
  EXPECT_EQ(ok("length", r + "}"), "0");
}

TEST_F(StoreTest, ClosingTheResourceForgetsTheStore) {
  uint32_t rid = load("dashboard-upload.json");
  ASSERT_TRUE(host_.resources().close(rid));
  EXPECT_EQ(ok("get_store", R"({"path":"dashboard-upload.json"})"), "null");
  EXPECT_EQ(call("get", fmt::format(R"({{"rid":{},"key":"k"}})", rid)).error(), fmt::format("no store has the resource id {}", rid));
  // The file gets a new id, so a page still holding the closed one cannot reach the reopened store
  // by it.
  EXPECT_NE(load("dashboard-upload.json"), rid);
}

TEST_F(StoreTest, RefusesNamesThatAreNotPlainFileNamesAndWritesNothing) {
  // Each name trips a different part of the check: a slash, a lone dot, two dots alone or inside a
  // name, or no name at all.
  for (const char* name : {"../escape.json", "a/b.json", "..", ".", "", "x..json", "/abs.json"}) {
    SCOPED_TRACE(name);
    Result<doc::Node> r = call("load", fmt::format(R"({{"path":"{}"}})", name));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("store name must be a plain file name: {}", name));
  }
  // Not even the data folder was made, which shows that the name is checked before the disk is
  // touched.
  EXPECT_FALSE(std::filesystem::exists(host_.data_dir()));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape.json"));
}

TEST_F(StoreTest, AFileThatIsNotAnObjectIsAnErrorAndStaysAsItWas) {
  // One file is broken JSON and the other is valid JSON of the wrong kind; both must be errors
  // rather than be taken for an empty store.
  dir_.write("data/broken.json", "[1, 2");
  dir_.write("data/list.json", "[1, 2]");
  Result<doc::Node> r = call("load", R"({"path":"broken.json"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Failed to read store " + (host_.data_dir() / "broken.json").string() + ": ")) << r.error();
  r = call("load", R"({"path":"list.json"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ends_with("the file does not hold a JSON object")) << r.error();
  EXPECT_EQ(dir_.read("data/broken.json"), "[1, 2");
}

}  // namespace
}  // namespace zr::shell::plugins
