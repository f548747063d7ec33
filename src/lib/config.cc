/*
 * Builds the constant configuration on first use and derives the start-up context from it. The
 * context points at that one shared object instead of copying it, and adds the parsed version, the
 * folders and, in development builds, the parsed server URL. The two parsers are strict and report
 * bad text as an error value; build_context() turns such an error into an exception. The
 * configuration's text members are views, so whatever is assigned to them must live as long as the
 * program, as string literals do.
 */
#include "lib/config.h"

#include <glib.h>

#include <charconv>

#include <fmt/format.h>

namespace zr::lib {

const AppConfig& app_config() {
  static const AppConfig config = [] {
    AppConfig c;
    // Scripts come from the bundle alone: no inline or evaluated script and
    // no outside script host, while inline styles still apply.
    c.policy = {
        {"default-src", {"'self'"}},
        {"img-src",
         {"'self'", "asset:", "https://asset.localhost", "data:", "blob:",
          "https://zintrover-studio-uploads-development.storage.zintrover.example",
          "https://zintrover-studio-uploads-production.storage.zintrover.example",
          "https://zintrover-studio-uploads-preview.storage.zintrover.example",
          "https://raw.githubusercontent.com"}},
        {"font-src", {"'self'", "data:"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"worker-src", {"'self'", "blob:"}},
        {"connect-src", {"'self'", "http://*", "https://*", "ipc://localhost"}},
    };
    c.icons = {"icons/16x16.png",   "icons/32x32.png",   "icons/48x48.png",        "icons/64x64.png",
               "icons/128x128.png", "icons/128x128@2x.png", "icons/256x256.png", "icons/512x512.png",
               "icons/icon.icns",   "icons/icon.ico"};
    c.external_binaries = {"binaries/uv"};
    c.dev_url_text = "http://127.0.0.1:3001/";
    // A build without an endpoint gets an empty list, not a list holding one empty string.
    if (std::string_view(ZR_UPDATER_ENDPOINT).empty()) {
      c.updater_endpoints = {};
    } else {
      c.updater_endpoints = {ZR_UPDATER_ENDPOINT};
    }
    c.updater_pubkey = ZR_UPDATER_PUBKEY;
    c.deep_link_schemes = {"zintrover-studio"};
    c.shell_open = true;
    c.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    c.authors = "ZintRover Instruments <studio@zintrover.example>";
    c.description = "Author and run automated hardware test procedures on many units at once.";
    return c;
  }();
  return config;
}

std::string policy_header(const std::vector<PolicyDirective>& policy) {
  std::string out;
  for (const PolicyDirective& d : policy) {
    // The separator goes before every directive but the first, so the header does not end in "; ".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (std::string_view s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

namespace {

// Accepts plain decimal digits only. "0" passes but "07" does not, a sign is refused, and a value
// beyond 64 bits fails through `ec`. The end test rejects trailing text such as "3-beta", of which
// from_chars would read just the 3.
bool parse_number(std::string_view part, uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !parse_number(rest.substr(0, dot), *parts[i])) {
      return std::unexpected(fmt::format("invalid semantic version: {}", text));
    }
    rest.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return v;
}

Result<DevUrl> parse_dev_url(std::string_view text) {
  auto bad = [&] { return std::unexpected(fmt::format("invalid development URL: {}", text)); };
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad();
  DevUrl url;
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  // Without a slash this is npos, and substr() then takes the whole rest.
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Searches from the right, so a host that itself contains colons, such as "[::1]", keeps them.
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return bad();
  url.host = std::string(authority.substr(0, colon));
  std::string_view port = authority.substr(colon + 1);
  uint64_t p = 0;
  if (url.host.empty() || !parse_number(port, p) || p == 0 || p > 65535) return bad();
  url.port = static_cast<uint16_t>(p);
  return url;
}

const std::vector<uint8_t>& default_window_icon() {
  // A rounded dark-teal tile with a light diagonal stroke.
  static const std::vector<uint8_t> icon = [] {
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        uint8_t* p = &px[(y * 16 + x) * 4];
        bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
        // Rows 3 and 12 are bars from x = 3 to 12, joined by the diagonal x + y = 15 running from
        // (11, 4) down to (4, 11).
        bool stroke = (y == 3 || y == 12) ? (x >= 3 && x <= 12) : (x + y == 15 && y > 3 && y < 12);
        p[0] = stroke ? 0xf2 : 0x0f;
        p[1] = stroke ? 0xf5 : 0x6e;
        p[2] = stroke ? 0xf0 : 0x6a;
        p[3] = corner ? 0x00 : 0xff;
      }
    }
    return px;
  }();
  return icon;
}

AppFolders app_folders() {
  const std::filesystem::path id(kIdentifier);
  // GLib owns the returned strings, so they are copied into paths and not freed.
  std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / id;
  return AppFolders{
      .data = data,
      .config = std::filesystem::path(g_get_user_config_dir()) / id,
      .cache = std::filesystem::path(g_get_user_cache_dir()) / id,
      .log = data / "logs",
  };
}

AppContext build_context() {
  const AppConfig& c = app_config();
  AppContext context;
  context.config = &c;
  // Both texts are constants that parse; a failure is a build fault.
  Result<SemanticVersion> version = parse_semantic_version(kVersion);
  // The error must be ruled out before the dereference below.
  if (!version) throw std::runtime_error(version.error());
  context.version = *version;
#ifdef ZR_DEV_SERVER
  Result<DevUrl> dev = parse_dev_url(c.dev_url_text);
  if (!dev) throw std::runtime_error(dev.error());
  context.dev_url = *dev;
#endif
  context.folders = app_folders();
  return context;
}

}  // namespace zr::lib
