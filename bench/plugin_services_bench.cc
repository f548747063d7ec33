// The shell's plug-in services against their bare baselines, in one run:
//   (a) a 1 MiB file from a loopback server through the HTTP plug-in's
//       fetch, send and body, against libcurl fetching it directly;
//   (b) 10,000 file-system scope checks, against realpath of the same paths;
//   (c) verifying a 50 MiB update (prehashed minisign signature), against
//       BLAKE2b of the file;
//   (d) the store's set of 100 keys and save, against one atomic write of
//       the same JSON.
// Usage: plugin_services_bench (needs minisign on PATH).
#include <curl/curl.h>
#include <limits.h>
#include <cstring>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "doc/json.h"
#include "loopback_http_server.h"
#include "process/run.h"
#include "shell/plugins/args.h"
#include "shell/plugins/fake_host.h"
#include "shell/plugins/fs/scope.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/store/store.h"
#include "shell/plugins/store/store_plugin.h"
#include "shell/plugins/updater/minisign.h"
#include "test_dir.h"
#include "timer.h"

namespace fs = std::filesystem;
using namespace zr;
using namespace zr::shell::plugins;

namespace {

// libcurl calls this for each piece of body as it arrives. Returning anything but size * n would
// make it abort the transfer, so the full count goes back once the bytes are appended to the
// string given as CURLOPT_WRITEDATA.
size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Makes and frees an easy handle on each call, so no connection is kept from one fetch to the next
// and each timed fetch includes connecting. The body is returned so that the whole download lands
// in memory, as it does when the plug-in reads it.
std::string curl_get(const std::string& url) {
  std::string body;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(c) != CURLE_OK) bench::die("curl failed");
  curl_easy_cleanup(c);
  return body;
}

// Serves one text and one random body of exactly 1 MiB from a local server and times both clients
// on each. The fixed seeds give the same bytes on every run, so results of separate runs can be
// compared.
void bench_fetch(FakeHost& host) {
  test::LoopbackHttpServer server;
  std::string text;
  std::mt19937 rng(7);
  while (text.size() < (1u << 20)) text += fmt::format("line {} of the template: {}\n", text.size(), rng());
  // The loop stops at the first line that reaches 1 MiB and so usually overshoots; cutting back
  // makes both bodies the same size.
  text.resize(1u << 20);
  std::string binary(1u << 20, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  server.route("/text", {200, {}, text, {}});
  server.route("/binary", {200, {}, binary, {}});
  HttpPlugin plugin;
  // One fetch takes three commands chained by resource ids: "fetch" returns a request id,
  // "fetch_send" takes it and answers with a head that carries its own "rid", and
  // "fetch_read_body" takes that second id, not the first.
  auto through_plugin = [&](const std::string& path) {
    doc::Node config = doc::Node::map();
    config.add("url", doc::Node::string(server.url(path)));
    doc::Node args = doc::Node::map();
    args.add("clientConfig", std::move(config));
    uint64_t rid = host.call(plugin, "fetch", args)->value().u;
    doc::Node send = doc::Node::map();
    send.add("rid", doc::Node::u64(rid));
    doc::Node head = host.call(plugin, "fetch_send", send)->value();
    doc::Node read = doc::Node::map();
    read.add("rid", *member(head, "rid"));
    doc::Node body = host.call(plugin, "fetch_read_body", read)->value();
    if (body.entries.empty()) bench::die("no body");
  };
  for (const char* path : {"/text", "/binary"}) {
    double base = 1e300, ours = 1e300;
    for (int round = 0; round < 5; ++round) {  // alternate, best of each
      base = std::min(base, bench::best_seconds(10, [&] { curl_get(server.url(path)); }));
      ours = std::min(ours, bench::best_seconds(10, [&] { through_plugin(path); }));
    }
    // path + 1 skips the leading slash, so "/text" is shown as "text".
    bench::report(fmt::format("(a) fetch 1 MiB {} vs libcurl", path + 1).c_str(), ours, base);
  }
}

// Builds 50 small projects and 10,000 paths in them, then runs the same list through realpath and
// through the scope. Only phase.py is created as a file; the other project paths name missing
// files, so both sides also meet paths that do not resolve.
void bench_scope(const fs::path& root) {
  const fs::path home = root / "home";
  for (int i = 0; i < 50; ++i) {
    fs::create_directories(home / fmt::format("proj{}/.venv/lib", i));
    fs::create_directories(home / fmt::format("proj{}/src", i));
    test::TempDir::write_at(home / fmt::format("proj{}/src/phase.py", i), "x");
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 10000; ++i) {
    // As 5 divides 50, each kind of path falls on the same ten projects: i = 7 gives p = 7 and
    // case 2, proj7/.git/config, and i = 57 gives the very same path. Only case 3 puts i in the
    // name, which makes its 2,000 paths distinct.
    const int p = i % 50;
    switch (i % 5) {
      case 0: paths.push_back((home / fmt::format("proj{}/src/phase.py", p)).string()); break;
      case 1: paths.push_back((home / fmt::format("proj{}/.venv/lib/site.py", p)).string()); break;
      case 2: paths.push_back((home / fmt::format("proj{}/.git/config", p)).string()); break;
      case 3: paths.push_back((home / fmt::format("proj{}/src/new-{}.yaml", p, i)).string()); break;
      default: paths.push_back("/usr/share/doc"); break;
    }
  }
  // HOME is given as the tree built above rather than taken from the environment, so the result
  // does not depend on who runs the benchmark.
  FsScope scope(FsScope::granted_patterns(), {}, {{"HOME", home}, {"TEMP", "/tmp"}, {"APPDATA", root / "data"}});
  // Adding up the answers keeps the compiler from dropping calls whose results are otherwise
  // unused. Each realpath pass adds at least 2,000, one for every phase.py entry.
  size_t sink = 0;
  double base = 1e300, ours = 1e300;
  for (int round = 0; round < 5; ++round) {
    base = std::min(base, bench::best_seconds(3, [&] {
      // realpath writes the resolved name into a buffer the caller owns, which must hold PATH_MAX
      // bytes.
      char buf[PATH_MAX];
      for (const std::string& p : paths) sink += ::realpath(p.c_str(), buf) != nullptr;
    }));
    ours = std::min(ours, bench::best_seconds(3, [&] {
      for (const std::string& p : paths) sink += scope.admits(p);
    }));
  }
  if (sink == 0) bench::die("nothing checked");
  bench::report("(b) 10,000 scope checks vs realpath", ours, base);
}

// Makes a throwaway key pair, signs a 50 MiB file with the minisign program and times
// verification. Both timed sides work on the copy in memory, so no disk reading is counted, and
// what the ratio shows above 1 is the cost beyond hashing.
void bench_verify(const fs::path& root) {
  const fs::path keys = root / "keys";
  fs::create_directories(keys);
  // -W makes a key without a password; otherwise minisign would stop to ask for one here and again
  // when signing.
  auto gen = process::run_to_end(process::Command("minisign", {"-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.sec").string()}));
  if (!gen || !gen->status.success()) bench::die("minisign -G failed");
  std::string file(50u << 20, '\0');
  std::mt19937_64 rng(3);
  // Fills eight bytes per step. 50 MiB is a multiple of 8, so no tail is left at zero, and the
  // bound keeps the last memcpy inside the string.
  for (size_t i = 0; i + 8 <= file.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(file.data() + i, &v, 8);
  }
  const fs::path update = root / "update.bin";
  if (!replace_file_atomically(update, file)) bench::die("cannot write the update");
  // With no output name given, minisign writes the signature beside the file as
  // update.bin.minisig, which is read back below.
  auto sign = process::run_to_end(process::Command("minisign", {"-S", "-s", (keys / "k.sec").string(), "-m", update.string()}));
  if (!sign || !sign->status.success()) bench::die("minisign -S failed");
  const MinisignKey key = MinisignKey::parse(read_file_bytes(keys / "k.pub").value()).value();
  const MinisignSignature sig = MinisignSignature::parse(read_file_bytes(update.string() + ".minisig").value()).value();
  // Must come before the hashing below. It returns 1 when the library is already set up, so only a
  // negative value is a failure.
  if (sodium_init() < 0) bench::die("sodium_init failed");
  unsigned char hash[64];
  double base = 1e300, ours = 1e300;
  for (int round = 0; round < 3; ++round) {
    base = std::min(base, bench::best_seconds(3, [&] {
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
    }));
    ours = std::min(ours, bench::best_seconds(3, [&] {
      if (!verify_minisign(key, sig, file)) bench::die("verification failed");
    }));
  }
  bench::report("(c) verify 50 MiB update vs BLAKE2b", ours, base);
}

// Prepares all arguments before the clock starts, so the timed part is 100 "set" calls and one
// "save". The baseline writes the same keys and values from a plain map and includes turning them
// into text.
void bench_store(FakeHost& host, const fs::path& root) {
  StorePlugin plugin;
  doc::Node load = doc::parse_json(R"({"path":"bench.json","options":{"autoSave":false}})").value();
  const uint64_t rid = host.call(plugin, "load", load)->value().u;
  std::vector<doc::Node> sets;
  Store::Values same;
  for (int i = 0; i < 100; ++i) {
    // Doubled braces are fmt's escape for single ones: i = 7 gives
    // {"recent":"/home/u/procedures/p7/procedure.yaml","n":7} under the key "key-007".
    doc::Node value = doc::parse_json(fmt::format(R"({{"recent":"/home/u/procedures/p{}/procedure.yaml","n":{}}})", i, i)).value();
    doc::Node args = doc::Node::map();
    args.add("rid", doc::Node::u64(rid)).add("key", doc::Node::string(fmt::format("key-{:03}", i))).add("value", value);
    sets.push_back(std::move(args));
    // The value is moved only here, after the arguments above took theirs; the other order would
    // send an emptied value to the store.
    same.emplace(fmt::format("key-{:03}", i), std::move(value));
  }
  doc::Node save = doc::Node::map();
  save.add("rid", doc::Node::u64(rid));
  const fs::path plain = root / "plain.json";
  double base = 1e300, ours = 1e300;
  for (int round = 0; round < 5; ++round) {
    base = std::min(base, bench::best_seconds(10, [&] {
      if (!replace_file_atomically(plain, Store::to_text(same), 0600)) bench::die("write failed");
    }));
    ours = std::min(ours, bench::best_seconds(10, [&] {
      for (const doc::Node& s : sets) (void)host.call(plugin, "set", s);
      if (!host.call(plugin, "save", save)->has_value()) bench::die("save failed");
    }));
  }
  bench::report("(d) store set 100 keys + save vs write", ours, base);
}

}  // namespace

int main() {
  // Declared before the host, so it is destroyed after it and the folder outlasts the host that
  // was given its path.
  test::TempDir dir;
  FakeHost host(dir.path());
  bench_fetch(host);
  bench_scope(dir.path());
  bench_verify(dir.path());
  bench_store(host, dir.path());
  return 0;
}
