/*
 * Runs the updater plugin end to end against a loopback HTTP server, with a fake host that records
 * its events and real signatures made by the `minisign` program. The fixture lays out an old
 * executable and a new release file. A typical test serves a release answer and the file, calls
 * `check`, and passes the `rid` it gets to the download and install commands. Tests of refusals
 * then look at the executable's bytes, which must still be the old ones. The last tests need no
 * server: they cover version comparison and the process plugin's restart.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/log_capture.h"
#include "doc/json.h"
#include "loopback_http_server.h"
#include "process/run.h"
#include "shell/plugins/args.h"
#include "shell/plugins/fake_host.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/updater/minisign.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) { return zr::read_file_bytes(p).value(); }

// A throw-away minisign key pair, made for the test and gone with it.
struct TestKey {
  // Holds both key files, so each folder serves one key pair; a second key needs a folder of its
  // own.
  fs::path dir;
  std::string pubkey_b64;
  // Needs `minisign` on the search path. `-W` makes a secret key without a password, so neither
  // this run nor a later signing stops to prompt for one.
  explicit TestKey(fs::path folder) : dir(std::move(folder)) {
    fs::create_directories(dir);
    auto out = process::run_to_end(process::Command(
        "minisign", {"-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()}));
    // A fatal assertion returns from its function, which a constructor does not allow, so a failed
    // run is only recorded here.
    EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_bytes : out.error());
    // The whole text of the key file is encoded, its comment line included, because that is the
    // form `UpdaterConfig::pubkey` takes.
    pubkey_b64 = encode_base64(read_file(dir / "key.pub"));
  }
  // The signature of `file` as the update answer carries it, its trusted
  // comment naming `version` (or the signing tool's own comment when empty).
  std::string sign(const fs::path& file, const std::string& version, bool legacy = false) const {
    // Every signing of a file writes the same ".minisig" beside it, whichever key signs. The text
    // is read back before returning, so a later call does not change a signature already handed
    // out.
    process::Command c("minisign", {"-S", "-s", (dir / "key.sec").string(), "-m", file.string(), "-x", file.string() + ".minisig"});
    // Tabs separate the fields of a trusted comment; the plugin looks for the "version:" one.
    if (!version.empty()) c.arg("-t").arg("timestamp:1764547200\tfile:update.bin\tversion:" + version);
    // Signs the file's bytes themselves instead of their hash, the older of the two minisign
    // forms.
    if (legacy) c.arg("-l");
    auto out = process::run_to_end(c);
    EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_bytes : out.error());
    return encode_base64(read_file(file.string() + ".minisig"));
  }
};

// Gives each test a fresh folder, key pair, server and host.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    // The loopback server speaks plain http, which is accepted only with the bridge on.
    host_.set_bridge_mode(true);
    // The executable is alone in "app", so a test can count the entries there to find leftovers of
    // a download. Its mode 0751 is an unusual one, so a replacement that merely got default
    // permissions would show.
    exe_ = dir_.write("app/zintrover-studio", "old image");
    ::chmod(exe_.c_str(), 0751);
    // 200000 filler bytes plus the 9 of "new image" make 200009, the length that the progress and
    // size tests rely on.
    update_ = dir_.write("srv/update.bin", std::string(200000, 'n') + "new image");
  }
  UpdaterConfig config() {
    UpdaterConfig c;
    // With the default target and arch this becomes "/update/linux-x86_64/1.4.3", the path the
    // tests put their answers on.
    c.endpoints = {server_.url("/update/{{target}}-{{arch}}/{{current_version}}")};
    c.pubkey = key_.pubkey_b64;
    c.current_version = "1.4.3";
    c.executable = exe_;
    return c;
  }
  // The values go into the JSON unescaped, so they must hold no quotes or backslashes; Base64
  // signatures and the server's addresses do not. An empty `url` stands for the served update
  // file.
  void serve_release(const std::string& version, const std::string& signature, std::string url = "") {
    if (url.empty()) url = server_.url("/files/update.bin");
    server_.route("/update/linux-x86_64/1.4.3",
                  {200, {}, fmt::format(R"({{"version":"{}","notes":"Faster","pub_date":"2026-12-01T00:00:00Z","url":"{}","signature":"{}"}})", version, url, signature), {}});
  }
  // The answer is dereferenced unchecked, so `command` must be one the plugin handles: for an
  // unknown one there would be no result to take.
  Result<doc::Node> call(UpdaterPlugin& p, std::string_view command, const std::string& args = "{}") {
    return *host_.call(p, command, doc::parse_json(args).value());
  }
  std::string exe_bytes() { return read_file(exe_); }

  // Members are built in this order: the host and the key take their folders from `dir_`, so it
  // has to stay first.
  test::TempDir dir_;
  FakeHost host_{dir_.path()};
  test::LoopbackHttpServer server_;
  TestKey key_{dir_.path() / "keys"};
  fs::path exe_;
  fs::path update_;
};

TEST_F(UpdaterTest, ASignedNewerReleaseInstallsIntoTheExecutableKeepingItsMode) {
  server_.route("/files/update.bin", {200, {}, read_file(update_), {}});
  serve_release("1.5.0", key_.sign(update_, "1.5.0"));
  UpdaterPlugin plugin(config());
  Result<doc::Node> found = call(plugin, "check");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(member(*found, "version")->text, "1.5.0");
  EXPECT_EQ(member(*found, "currentVersion")->text, "1.4.3");
  EXPECT_EQ(member(*found, "body")->text, "Faster");
  const uint64_t rid = member(*found, "rid")->u;
  // The 7 given as "onEvent" must come back as the "channel" of every progress event.
  Result<doc::Node> done = call(plugin, "download_and_install", fmt::format(R"({{"rid":{},"onEvent":7}})", rid));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(exe_bytes(), read_file(update_));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions with the setuid, setgid and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  auto events = host_.recording().events();
  // One "Started", at least one "Progress" and one "Finished".
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().json, R"({"channel":7,"event":"Started","data":{"contentLength":200009}})");
  EXPECT_EQ(events.back().json, R"({"channel":7,"event":"Finished"})");
  uint64_t chunks = 0;
  // Visits the events between the first and the last. Writing `i + 1 < size` avoids the
  // wrap-around that `size - 1` would have for an empty list.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    doc::Node e = doc::parse_json(events[i].json).value();
    EXPECT_EQ(member(e, "event")->text, "Progress");
    chunks += member(*member(e, "data"), "chunkLength")->u;
  }
  // How the file is split into pieces is left open; only their sum has to match the announced
  // length.
  EXPECT_EQ(chunks, 200009u);
}

TEST_F(UpdaterTest, NoUpdateAnOlderVersionAndBadAnswersChangeNothing) {
  UpdaterPlugin plugin(config());
  server_.route("/update/linux-x86_64/1.4.3", {204, {}, "", {}});
  EXPECT_EQ(doc::write_json(call(plugin, "check").value()), "null");
  // Here and below the signature names the same version as the answer, so the null comes from the
  // version not being newer and not from a refused signature.
  serve_release("1.4.3", key_.sign(update_, "1.4.3"));
  EXPECT_EQ(doc::write_json(call(plugin, "check").value()), "null");
  serve_release("1.3.9", key_.sign(update_, "1.3.9"));
  EXPECT_EQ(doc::write_json(call(plugin, "check").value()), "null");
  struct Bad { std::string body; std::string error; };
  // The signature "s" is unreadable too, yet the error names the version or the address: those are
  // reported ahead of it.
  const Bad bad[] = {
      {"not json", "the update answer is not a JSON object"},
      {R"({"url":"http://127.0.0.1/x","signature":"s"})", "the update answer has no \"version\""},
      {R"({"version":"2.0.0","signature":"s"})", "the update answer has no \"url\""},
      {R"({"version":"2.0.0","url":"http://127.0.0.1/x"})", "the update answer has no \"signature\""},
      {R"({"version":"two","url":"http://127.0.0.1/x","signature":"s"})", "invalid version: two"},
      {R"({"version":"2.0.0","url":"ftp://127.0.0.1/x","signature":"s"})", "update addresses must be https: ftp://127.0.0.1/x"},
  };
  for (const Bad& b : bad) {
    server_.route("/update/linux-x86_64/1.4.3", {200, {}, b.body, {}});
    EXPECT_EQ(call(plugin, "check").error(), b.error) << b.body;
  }
  EXPECT_EQ(exe_bytes(), "old image");
}

TEST_F(UpdaterTest, AnEndpointThatGivesNoReleaseAnswerFailsWithOneRecognisableMessage) {
  std::string closed;
  {
    // The server ends with this block, so its address is well formed but nothing listens there any
    // more.
    test::LoopbackHttpServer gone;
    closed = gone.url("/update/{{target}}-{{arch}}/{{current_version}}");
  }
  const std::string prefix = "Could not fetch a valid release JSON from the remote: ";
  UpdaterConfig unreachable = config();
  unreachable.endpoints = {closed};
  UpdaterPlugin down(unreachable);
  const std::string refused = call(down, "check").error();
  EXPECT_TRUE(refused.starts_with(prefix)) << refused;
  // The wording after the prefix comes from the failed connection, so only its presence is
  // checked.
  EXPECT_GT(refused.size(), prefix.size()) << "the reason is named";

  server_.route("/update/linux-x86_64/1.4.3", {500, {}, "<html>oops</html>", {}});
  UpdaterPlugin failing(config());
  // The message carries the address with its placeholders filled in, not the configured template.
  EXPECT_EQ(call(failing, "check").error(), prefix + server_.url("/update/linux-x86_64/1.4.3") + " answered 500");

  // A second endpoint that answers is used after one that does not.
  serve_release("1.4.3", key_.sign(update_, "1.4.3"));
  UpdaterConfig both = config();
  // The dead endpoint goes first. Alone it made `check` fail above, so the null below can only
  // come from the second one.
  both.endpoints.insert(both.endpoints.begin(), closed);
  UpdaterPlugin fallback(both);
  EXPECT_EQ(doc::write_json(call(fallback, "check").value()), "null");
}

TEST_F(UpdaterTest, TamperedForeignTruncatedAndUnsignedDownloadsAreRefusedAndReplaceNothing) {
  UpdaterPlugin plugin(config());
  const std::string good = read_file(update_);
  TestKey other(dir_.path() / "other-key");
  const std::string signature = key_.sign(update_, "1.5.0");
  struct Case { std::string name; test::LoopbackHttpServer::Route file; std::string signature; std::string error_start; };
  // The tampered file keeps its length, with just the last byte changed, so the length check
  // passes and the signature has to catch it. The other cases change the key, the transfer, the
  // status or the signature text.
  const Case cases[] = {
      {"tampered", {200, {}, good.substr(0, good.size() - 1) + "X", {}}, signature, "the update was refused: the signature of the update does not match it"},
      {"another key", {200, {}, good, {}}, other.sign(update_, "1.5.0"), "the update was refused: the update is signed with another key"},
      {"truncated", {200, {}, good, 1000}, signature, "the update download failed: "},
      {"missing", {404, {}, "", {}}, signature, "the update download failed: the server answered 404"},
      {"bad signature", {200, {}, good, {}}, encode_base64("untrusted comment: x\nnot a signature\n"), "the update's signature is unreadable: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/files/update.bin", c.file);
    serve_release("1.5.0", c.signature);
    // What the signature alone shows is refused by the check already.
    Result<doc::Node> found = call(plugin, "check");
    // Starts as the result of `check` and is replaced by the download's when there is one, so a
    // case passes whichever of the two steps refuses it.
    Result<doc::Node> r = found;
    if (found) {
      const uint64_t rid = member(*found, "rid")->u;
      r = call(plugin, "download_and_install", fmt::format(R"({{"rid":{}}})", rid));
      // A refused download must not count as downloaded: the same `rid` has nothing to install
      // afterwards.
      EXPECT_EQ(call(plugin, "install", fmt::format(R"({{"rid":{}}})", rid)).error(), "the update has not been downloaded");
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(exe_bytes(), "old image");
  }
  // Nothing of the downloads is left beside the executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, AnOlderReleaseOfferedAsNewerIsRefusedByItsSignedVersion) {
  server_.route("/files/update.bin", {200, {}, read_file(update_), {}});
  UpdaterPlugin plugin(config());
  std::string changed = zr::decode_base64_strict(key_.sign(update_, "1.3.0")).value();
  // Old and new text are both 13 characters, so only the version digits differ. The comment has
  // its own signature, which no longer fits.
  changed.replace(changed.find("version:1.3.0"), 13, "version:1.5.0");
  struct Case { std::string name, signature, error; };
  const Case cases[] = {
      {"signed as an older one", key_.sign(update_, "1.3.0"),
       "the update was refused: it is offered as version 1.5.0 but signed as version 1.3.0"},
      {"signed as the running one", key_.sign(update_, "1.4.3"),
       "the update was refused: it is offered as version 1.5.0 but signed as version 1.4.3"},
      {"signed without a version", key_.sign(update_, ""), "the update was refused: its signature names no version"},
      {"its signed version changed", encode_base64(changed),
       "the update was refused: the trusted comment's signature does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is offered as 1.5.0, newer than the running 1.4.3, so the offered version alone
    // would let it through.
    serve_release("1.5.0", c.signature);
    EXPECT_EQ(call(plugin, "check").error(), c.error);
  }
  // A "v" on either side is the same version.
  serve_release("v1.5.0", key_.sign(update_, "v1.5.0"));
  // The "v" is also gone from the version that `check` reports.
  EXPECT_EQ(member(call(plugin, "check").value(), "version")->text, "1.5.0");
  EXPECT_EQ(exe_bytes(), "old image");
}

TEST_F(UpdaterTest, AFileLargerThanTheLimitIsRefusedAsItArrivesNamingTheLimit) {
  UpdaterConfig small = config();
  // Less than half of the 200009 bytes served.
  small.max_update_bytes = 100000;
  UpdaterPlugin plugin(small);
  serve_release("1.5.0", key_.sign(update_, "1.5.0"));
  // Told by its length, and found while it arrives without one.
  for (bool length : {true, false}) {
    SCOPED_TRACE(length);
    // With a length the size is known before the body; without one the bytes have to be counted as
    // they come. Both must give the same message.
    server_.route("/files/update.bin", {200, {}, read_file(update_), {}, {}, /*no_length=*/!length});
    const uint64_t rid = member(call(plugin, "check").value(), "rid")->u;
    EXPECT_EQ(call(plugin, "download", fmt::format(R"({{"rid":{}}})", rid)).error(),
              "the update download failed: the update is larger than the limit of 100000 bytes");
  }
  EXPECT_EQ(exe_bytes(), "old image");
  EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, ASlowServerEndsTheCheckAndTheDownloadWithTheDeadlineItMissed) {
  UpdaterConfig tight = config();
  // Only the low-speed limit can trip here: one byte a second stays under 64 bytes in 300 ms,
  // while the other limits are far away.
  tight.answer_deadlines = {.connect_ms = 30'000, .low_speed_bytes = 64, .low_speed_ms = 300, .total_ms = 600'000};
  // The reverse: one byte in 30 s is enough to count as moving, so the total of 1500 ms is what
  // ends the download.
  tight.file_deadlines = {.connect_ms = 30'000, .low_speed_bytes = 1, .low_speed_ms = 30'000, .total_ms = 1'500};
  UpdaterPlugin plugin(tight);
  // Leaves out "notes" and "pub_date"; `check` still accepts the release below.
  const std::string answer = fmt::format(R"({{"version":"1.5.0","url":"{}","signature":"{}"}})",
                                         server_.url("/files/update.bin"), key_.sign(update_, "1.5.0"));
  // A byte a second: the answer is too slow to be waited for.
  server_.route("/update/linux-x86_64/1.4.3", {200, {}, answer, {}, std::chrono::milliseconds(1000)});
  EXPECT_EQ(call(plugin, "check").error(),
            "Could not fetch a valid release JSON from the remote: error sending request for url (" +
                server_.url("/update/linux-x86_64/1.4.3") + "): fewer than 64 bytes moved in 300 ms");
  // Fast enough for the low-speed limit, never done in time.
  server_.route("/update/linux-x86_64/1.4.3", {200, {}, answer, {}});
  // At 20 ms a byte about 75 bytes arrive within the 1500 ms, out of 200009.
  server_.route("/files/update.bin", {200, {}, read_file(update_), {}, std::chrono::milliseconds(20)});
  const uint64_t rid = member(call(plugin, "check").value(), "rid")->u;
  EXPECT_EQ(call(plugin, "download", fmt::format(R"({{"rid":{}}})", rid)).error(),
            "the update download failed: error sending request for url (" + server_.url("/files/update.bin") +
                "): no complete answer within 1500 ms");
  EXPECT_EQ(exe_bytes(), "old image");
}

TEST_F(UpdaterTest, LegacySignaturesVerifyAndTheTrustedCommentIsCovered) {
  const std::string data = read_file(update_);
  const MinisignKey key = MinisignKey::parse(key_.pubkey_b64).value();
  MinisignSignature legacy = MinisignSignature::parse(key_.sign(update_, "1.5.0", /*legacy=*/true)).value();
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_TRUE(verify_minisign(key, legacy, data).has_value());
  MinisignSignature hashed = MinisignSignature::parse(key_.sign(update_, "1.5.0")).value();
  EXPECT_TRUE(hashed.prehashed);
  EXPECT_TRUE(verify_minisign(key, hashed, data).has_value());
  // A legacy signature's file is read whole (mapped) by the download.
  server_.route("/files/update.bin", {200, {}, data, {}});
  serve_release("1.5.0", key_.sign(update_, "1.5.0", /*legacy=*/true));
  UpdaterPlugin plugin(config());
  const uint64_t rid = member(call(plugin, "check").value(), "rid")->u;
  ASSERT_TRUE(call(plugin, "download_and_install", fmt::format(R"({{"rid":{}}})", rid)).has_value());
  EXPECT_EQ(exe_bytes(), data);
  // The file and its own signature are untouched, so the failure shows that the comment is
  // verified separately.
  hashed.trusted_comment += " changed";
  EXPECT_EQ(verify_minisign(key, hashed, data).error(), "the trusted comment's signature does not match");
  EXPECT_FALSE(MinisignKey::parse("bm90IGEga2V5").has_value());
}

TEST_F(UpdaterTest, ABuildWithoutEndpointOrKeyContactsNothingAndSaysSoOnce) {
  // Has to exist before the first `check`, or the message it counts would be missed.
  log::CaptureSink logs;
  UpdaterConfig none = config();
  // The endpoint stays configured: a missing key is enough to turn updates off.
  none.pubkey.clear();
  UpdaterPlugin plugin(none);
  EXPECT_EQ(doc::write_json(call(plugin, "check").value()), "null");
  EXPECT_EQ(doc::write_json(call(plugin, "check").value()), "null");
  EXPECT_TRUE(server_.seen().empty());
  size_t said = 0;
  for (const auto& r : logs.records()) said += r.message == "Updates are off: this build has no update endpoint or public key";
  EXPECT_EQ(said, 1u);

  // Without the bridge, a plain-http endpoint is refused before any request.
  host_.set_bridge_mode(false);
  UpdaterPlugin strict(config());
  // The refusal stands without the "Could not fetch" prefix, so it is not treated as an endpoint
  // that failed to answer.
  EXPECT_EQ(call(strict, "check").error(), "update addresses must be https: " + server_.url("/update/linux-x86_64/1.4.3"));
  EXPECT_TRUE(server_.seen().empty());
}

TEST(Versions, CompareAsSemanticVersions) {
  struct Case { const char* a; const char* b; int want; };
  // 1.10.0 against 1.9.9 and beta.2 against beta.10 would come out the other way round if compared
  // as text. The build part after "+" does not count.
  const Case cases[] = {{"1.4.3", "1.4.3", 0}, {"1.10.0", "1.9.9", 1}, {"v1.5.0", "1.4.3", 1}, {"1.5.0-beta.1", "1.5.0", -1},
                        {"1.5.0-beta.2", "1.5.0-beta.10", -1}, {"1.5.0-alpha", "1.5.0-beta", -1}, {"2.0.0+build.5", "2.0.0", 0}};
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b).value(), c.want) << c.a << " " << c.b;
  // All three numbers are required; a missing one is not read as zero.
  EXPECT_EQ(compare_versions("1.4", "1.4.3").error(), "invalid version: 1.4");
}

TEST(ProcessPlugin, RestartTakesTheExitPathThenRunsTheExecutable) {
  test::TempDir dir;
  FakeHost host(dir.path());
  ProcessPlugin plugin("/opt/zr/zintrover-studio");
  EXPECT_EQ(doc::write_json(host.call(plugin, "restart")->value()), "null");
  // The host only records the exit request, so the test process goes on and can inspect it.
  ASSERT_EQ(host.exits().size(), 1u);
  EXPECT_EQ(host.exits()[0].status, 0);
  EXPECT_EQ(host.exits()[0].then_exec, fs::path("/opt/zr/zintrover-studio"));
  // No result at all, unlike an error, means that the plugin does not handle the command.
  EXPECT_FALSE(host.call(plugin, "exit").has_value());
}

}  // namespace
}  // namespace zr::shell::plugins
