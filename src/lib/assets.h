// File: lib/assets.h
//
// The embedded front end: the files of the front end's build folder (or,
// in a build without it, our own start page), built into the executable
// and looked up by path with their MIME types. The window's app scheme and
// the bridge serve them under the page's policy.
//
// A request path "/" or an extensionless path that names no file is
// answered with "index.html" (the front end routes it); anything else that
// names no file is not found.
//
// Also the asset protocol's rule: local image files only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string>
#include <string_view>
#include <vector>

namespace zr::lib {

struct Asset {
  std::string_view path;  // "index.html", "assets/app-1f2e.js"
  std::span<const uint8_t> bytes;
};

// The table (sorted by path); defined by the generated embedded_assets.cc.
std::span<const Asset> embedded_assets();

// find_asset()
//
// The file for a request path ("/", "/index.html", "/runs/42"); nullptr
// when there is none. The query and fragment are ignored; "%xx" escapes
// are decoded; a path with a ".." component names no file.
const Asset* find_asset(std::span<const Asset> table, std::string_view request_path);

// The MIME type of a file name ("app.js" -> "text/javascript").
std::string_view asset_mime_type(std::string_view file_name);

// is_served_image()
//
// The asset protocol serves image files only: png, jpg, jpeg, gif, webp,
// svg and bmp, by the extension without regard to case.
bool is_served_image(std::string_view file_name);

// The asset protocol's answer for a local file: the window's
// "asset://localhost/<percent-encoded absolute path>" and the bridge's
// "/asset/<percent-encoded absolute path>".
struct LocalFileAnswer {
  int status = 200;  // 200, 403 (not an image, not absolute), 404
  std::string mime;
  std::string bytes;
};
inline constexpr size_t kMaxServedImageBytes = 64u << 20;
LocalFileAnswer serve_local_image(std::string_view encoded_path);

// percent_decode(): "%20" -> " "; a bad escape is kept as written.
std::string percent_decode(std::string_view text);

}  // namespace zr::lib
