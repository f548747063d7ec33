#include "execution/reports/run_directory.h"

#include <fmt/format.h>

namespace zr::execution::reports {
namespace {

// The first `n` characters of `text`: a character starts at every byte that
// is not a UTF-8 continuation byte, so a multi-byte character is never cut.
std::string_view first_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && count++ == n) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string safe_name_component(std::string_view name) {
  if (name == "." || name == "..") return "_" + std::string(name);
  std::string out(name);
  for (char& ch : out)
    if (ch == '/' || ch == '\\' || ch == '\0') ch = '_';
  return out;
}

std::string run_directory_name(const std::tm& local_time, std::string_view run_id,
                               const std::optional<std::string>& slot_id) {
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local_time);
  std::string out(stamp, n);
  out += "_RUN_";
  out += safe_name_component(first_chars(run_id, 8));
  if (slot_id) {
    out += '_';
    out += safe_name_component(*slot_id);
  }
  return out;
}

std::string attachment_file_name(std::string_view prefix, std::string_view name) {
  return fmt::format("{}_{}", prefix, safe_name_component(name));
}

}  // namespace zr::execution::reports
