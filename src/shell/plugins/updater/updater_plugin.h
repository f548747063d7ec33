// File: shell/plugins/updater/updater_plugin.h
//
// UpdaterPlugin ("plugin:updater|…"): self-update from the build's update
// endpoint, verified with the build's minisign key.
//   check                 GET the endpoint ("{{target}}", "{{arch}}",
//                         "{{current_version}}" filled in). 204: null (no
//                         update). 200: a JSON release {version, notes,
//                         pub_date, url, signature}; null unless its version
//                         is newer than the running one, else {rid,
//                         currentVersion, version, date, body, rawJson}.
//                         The version counts only when the signature's
//                         trusted comment (signed with the build's key)
//                         names it as its "version:" field; else the
//                         release is refused ("the update was refused: it
//                         is offered as version {} but signed as version
//                         {}", "... its signature names no version").
//                         When no endpoint answers (unreachable, or a
//                         status other than 200 and 204) the error begins
//                         "Could not fetch a valid release JSON from the
//                         remote: " and names the last failure.
//   download              {rid, onEvent}: fetches the release's file (its
//                         Content-Length must match) into a new file beside
//                         the executable, a piece at a time, refusing it
//                         as soon as it is past `max_update_bytes` ("the
//                         update is larger than the limit of 1 GiB"), and
//                         verifies it from there; the progress goes out as
//                         events (below).
//   install               {rid}: renames the verified file over the
//                         executable, with the executable's mode.
//   download_and_install  both.
// Progress: the event "updater-download-progress" with {"channel": the
// call's "onEvent", "event": "Started" (data {contentLength}), "Progress"
// (data {chunkLength}) or "Finished"}.
//
// Addresses must be https; with the test bridge on, http on a loopback host
// too. Both exchanges keep their deadlines (HttpDeadlines, client.h). A
// build without an endpoint or a key contacts nothing: `check`
// answers null and says so once in the log, at info. Any failure replaces
// nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.h"
#include "shell/plugins/http/client.h"

namespace zr::shell::plugins {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;           // Base64 of the minisign public key text
  std::string current_version;  // "1.4.3"
  std::string target = "linux";
  std::string arch = "x86_64";
  std::filesystem::path executable;  // what install replaces
  // The largest release file taken; a larger one is refused as it arrives.
  uint64_t max_update_bytes = 1ull << 30;
  HttpDeadlines answer_deadlines;  // the release answer's exchange
  HttpDeadlines file_deadlines{.total_ms = 3'600'000};  // the release file's
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterConfig config) : config_(std::move(config)) {}

  std::string_view name() const override { return "updater"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

 private:
  Result<doc::Node> check(const PluginCall& call);
  Result<doc::Node> download(const PluginCall& call, bool install);
  Result<doc::Node> install(const PluginCall& call);
  // Nothing when the signature's trusted comment (checked with the build's
  // key) names `version`; else why the release is refused.
  Status<> signed_version(const std::string& signature, const std::string& version) const;

  const UpdaterConfig config_;
  std::atomic<bool> said_off_{false};
};

// compare_versions()
//
// <0, 0, >0 as `a` is older than, equal to or newer than `b` (semantic
// versions: numbers compared as numbers, a pre-release before its
// release). An unreadable version is an error naming it.
Result<int> compare_versions(std::string_view a, std::string_view b);

// The executable of this process (/proc/self/exe resolved).
std::filesystem::path current_executable();

}  // namespace zr::shell::plugins
