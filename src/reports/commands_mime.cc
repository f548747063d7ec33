/*
 * Finds the MIME type for a file name by a binary search over a constant table. mime_type_for()
 * cuts off the extension, lower-cases a copy and looks that up, and each miss ends in
 * kOctetStream, so the result is never empty. The views returned point to string literals and stay
 * valid for the whole run.
 */
#include "reports/commands_mime.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/unicode.h"

namespace zr::reports::commands {
namespace {

// Sorted by extension (lower case), for a binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 62> kTable = {{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"h5", "application/x-hdf5"},
    {"hdf5", "application/x-hdf5"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonl", "application/jsonl"},
    {"log", "text/plain"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"npy", "application/octet-stream"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"zip", "application/zip"},
}};

// An entry added out of order stops the build instead of making lookups miss. So does an array
// size left too large: the unfilled pairs are empty and would sort before "zip".
static_assert(std::is_sorted(kTable.begin(), kTable.end()));

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  // The last dot counts, so "a.tar.GZ" is looked up as "gz".
  const size_t dot = file_name.rfind('.');
  // No dot, or a name like ".bashrc" whose only dot starts it: no extension.
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  // For "trailing." this is an empty view, which matches no entry.
  const std::string_view ext = file_name.substr(dot + 1);
  if (!unicode::is_valid_utf8(ext)) return kOctetStream;
  // Only ASCII letters are changed, independent of the locale, which is enough because the table's
  // keys are ASCII.
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto it = std::lower_bound(kTable.begin(), kTable.end(), lower,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  // lower_bound gives the first entry not below the key, not a match: "jp" lands on "jpeg". A key
  // after "zip", such as "zst", gives end(), which must not be dereferenced, so that test comes
  // first.
  if (it == kTable.end() || it->first != lower) return kOctetStream;
  return it->second;
}

}  // namespace zr::reports::commands
