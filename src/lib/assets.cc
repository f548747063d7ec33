/*
 * Turns request paths into bytes to serve, from two sources: the embedded table, through
 * find_asset(), and image files on disk, through serve_local_image(). Both cut the query and
 * fragment first and decode escapes second, so their checks see the path that is really looked up.
 * The MIME type and the image rule both depend on the lower-cased extension of the last path
 * component.
 */
#include "lib/assets.h"

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reports/commands_mime.h"

namespace zr::lib {

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" has size 3, so 0 + 2 < 3 holds and gives "A",
    // while "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

const Asset* find_asset(std::span<const Asset> table, std::string_view request_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the name.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = percent_decode(request_path);
  while (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // No component may climb.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Whole components are compared: "a/../b" is refused, "a..b" is not. As decoding is done,
    // "%2e%2e" is caught too.
    if (std::string_view(path).substr(start, end - start) == "..") return nullptr;
    start = end + 1;
  }
  auto lookup = [&](std::string_view p) -> const Asset* {
    // A binary search, which finds entries only while the table is sorted by path in this same
    // byte order.
    auto it = std::lower_bound(table.begin(), table.end(), p,
                               [](const Asset& a, std::string_view key) { return a.path < key; });
    return it != table.end() && it->path == p ? &*it : nullptr;
  };
  if (const Asset* a = lookup(path)) return a;
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path is the last
  // component. "runs/42" falls back to the index page, "runs/x.js" does not.
  std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  if (last.find('.') == std::string_view::npos) return lookup("index.html");
  return nullptr;
}

namespace {

std::string lower_extension(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(base.substr(dot + 1));
  // The cast to unsigned char matters: std::tolower() is undefined for negative char values, which
  // bytes above 127 can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::string_view asset_mime_type(std::string_view file_name) {
  const std::string ext = lower_extension(file_name);
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "otf") return "font/otf";
  if (ext == "wasm") return "application/wasm";
  if (ext == "map") return "application/json";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  return reports::commands::mime_type_for(file_name);
}

bool is_served_image(std::string_view file_name) {
  const std::string ext = lower_extension(file_name);
  for (std::string_view e : {"png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"}) {
    if (ext == e) return true;
  }
  return false;
}

LocalFileAnswer serve_local_image(std::string_view encoded_path) {
  std::string path = percent_decode(encoded_path.substr(0, encoded_path.find_first_of("?#")));
  while (path.starts_with("//")) path.erase(0, 1);
  if (!path.starts_with('/') || !is_served_image(path)) return LocalFileAnswer{403, "text/plain", "Forbidden\n"};
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!in || ec || !std::filesystem::is_regular_file(path, ec)) return LocalFileAnswer{404, "text/plain", "Not found\n"};
  // The limit is 64 * 1,048,576 = 67,108,864 bytes; a file of exactly that size is still served.
  // The check comes before the file is read into memory.
  if (size > kMaxServedImageBytes) return LocalFileAnswer{403, "text/plain", "Forbidden\n"};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return LocalFileAnswer{200, std::string(asset_mime_type(path)), std::move(bytes).str()};
}

}  // namespace zr::lib
