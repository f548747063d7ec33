// File: lib/config.h
//
// The desktop application's embedded configuration: constant data built into
// the executable, never read from a file and never changed while the
// application runs. Identity, the one window, the page's content-security
// policy, where the front end comes from, the bundle's icons and sidecar,
// the settings of the updater, deep-link and process-spawning plug-ins, the
// package information and the application's folders.
//
// build_context() is the context creation the start-up runs on its 8 MiB
// thread (lib/run.h); it parses the version and the development URL.
//
// Example:
//   const AppConfig& c = app_config();
//   std::string header = policy_header(c.policy);  // "default-src 'self'; img-src ..."
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zr::lib {

inline constexpr std::string_view kProductName = "ZintRover Studio";
inline constexpr std::string_view kVersion = "1.4.3";
inline constexpr std::string_view kIdentifier = "zintrover-studio";

// The build's update endpoint and minisign public key (empty when the build
// has none; set with -DZR_UPDATER_ENDPOINT / -DZR_UPDATER_PUBKEY).
#ifndef ZR_UPDATER_ENDPOINT
#define ZR_UPDATER_ENDPOINT ""
#endif
#ifndef ZR_UPDATER_PUBKEY
#define ZR_UPDATER_PUBKEY ""
#endif

struct WindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = kProductName;
  int width = 1024;   // inner size, logical pixels
  int height = 768;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

// One directive of the policy and its sources in order.
struct PolicyDirective {
  std::string_view name;
  std::vector<std::string_view> sources;
};

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct DevUrl {
  std::string scheme, host;
  uint16_t port = 0;
  std::string path;
};

struct AppConfig {
  WindowConfig window;
  std::vector<PolicyDirective> policy;   // seven directives
  std::vector<std::string_view> icons;   // ten files, relative to the configuration
  std::vector<std::string_view> external_binaries;  // "binaries/uv"
  std::string_view dev_url_text;
  std::vector<std::string_view> updater_endpoints;
  std::string_view updater_pubkey;
  std::vector<std::string_view> deep_link_schemes;
  bool shell_open = true;
  std::string_view open_pattern;
  // Package information.
  std::string_view package_name = kIdentifier;
  std::string_view authors;
  std::string_view description;
};

const AppConfig& app_config();

// policy_header()
//
// The "Content-Security-Policy" header text: each directive and its sources
// joined by single spaces, directives joined by "; ".
std::string policy_header(const std::vector<PolicyDirective>& policy);

// parse_semantic_version()
//
// "1.4.3" -> {1, 4, 3}; anything else (a pre-release or build part, a
// missing or non-numeric part) is refused with "invalid semantic version: {}".
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// parse_dev_url()
//
// "http://127.0.0.1:3001/" -> its parts; the error names the text.
Result<DevUrl> parse_dev_url(std::string_view text);

// The default window icon: 16 x 16 RGBA pixels (1,024 bytes).
const std::vector<uint8_t>& default_window_icon();

// The application's folders: the XDG ones joined with "zintrover-studio".
struct AppFolders {
  std::filesystem::path data, config, cache, log;
};
AppFolders app_folders();

// The context the start-up builds from the configuration.
struct AppContext {
  const AppConfig* config = nullptr;
  SemanticVersion version;
  std::optional<DevUrl> dev_url;  // development builds only
  AppFolders folders;
};
AppContext build_context();

}  // namespace zr::lib
