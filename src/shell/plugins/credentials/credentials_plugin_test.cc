/*
 * Runs the plug-in against a fake host in a temporary folder. One test follows a secret from its
 * making through a second plug-in object, which stands for a later start, and checks lengths and
 * file modes; the other feeds damaged files and expects an error with the file untouched.
 */
#include "shell/plugins/credentials/credentials_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "doc/json.h"
#include "shell/plugins/fake_host.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

std::string secret_of(FakeHost& host, CredentialsPlugin& plugin) {
  auto r = host.call(plugin, "get_secret");
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(r->has_value()) << r->error();
  return r->has_value() ? doc::write_json(**r) : "";
}

TEST(CredentialsPlugin, MakesOneRandomSecretPerInstallationKeptPrivateAcrossStarts) {
  test::TempDir dir;
  FakeHost host(dir.path());
  const std::filesystem::path file = host.config_dir() / kCredentialsSecretFile;
  std::string first;
  {
    // The block ends this plug-in's life, and its secret in memory with it, before the later start
    // is tried.
    CredentialsPlugin plugin;
    // Two first calls at once give one secret.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is already at full size, so the threads
    // share no string and no reference moves.
    for (std::string& s : seen) threads.emplace_back([&] { s = secret_of(host, plugin); });
    for (std::thread& t : threads) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, seen[0]);
    first = seen[0];
  }
  doc::Node parsed = doc::parse_json(first).value();
  ASSERT_EQ(parsed.entries.size(), 2u);
  // Entries are read by position: invoke() adds the passphrase first and the salt second.
  EXPECT_EQ(parsed.entries[0].second.text.size(), 64u);
  EXPECT_EQ(parsed.entries[1].second.text.size(), 32u);

  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later start reads the same secret; another installation has another.
  CredentialsPlugin again;
  // This object has nothing in memory, so an equal answer must have come from the file.
  EXPECT_EQ(secret_of(host, again), first);
  test::TempDir other_dir;
  FakeHost other(other_dir.path());
  CredentialsPlugin third;
  EXPECT_NE(secret_of(other, third), first);
  EXPECT_FALSE(host.call(third, "set_secret").has_value());
}

TEST(CredentialsPlugin, ADamagedFileIsAnErrorNamingItAndStaysAsItWas) {
  test::TempDir dir;
  FakeHost host(dir.path());
  // The four texts fail at different points: no JSON, JSON but no object, no salt, and an empty
  // passphrase.
  for (const char* text : {"{not json", "[]", R"({"passphrase":"p"})", R"({"passphrase":"","salt":"s"})"}) {
    auto file = dir.write("config/credentials-secret.json", text);
    CredentialsPlugin plugin;
    auto r = host.call(plugin, "get_secret");
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value()) << text;
    EXPECT_NE(r->error().find(file.string()), std::string::npos) << r->error();
    EXPECT_EQ(dir.read("config/credentials-secret.json"), text);
  }
}

}  // namespace
}  // namespace zr::shell::plugins
