/*
 * Turns run ids, slot ids and attachment names into single path components. Names can be handled
 * in two ways: attachment_name_error refuses bad ones with a reason, while safe_name_component
 * replaces what would split or end a path. Refusal messages show the name through
 * shown_attachment_name, which escapes it.
 */
#include "execution/reports/run_directory.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace zr::execution::reports {
namespace {

// The first `n` characters of `text`: a character starts at every byte that
// is not a UTF-8 continuation byte, so a multi-byte character is never cut.
std::string_view first_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The count rises only at a character's first byte. For n = 8, "9f3c2a1b-0000" is cut at index
    // 8, where the ninth character starts.
    if ((byte & 0xC0) != 0x80 && count++ == n) return text.substr(0, i);
  }
  return text;
}

// The longest file name the system takes, and the attachment prefix
// ("4e0c7d21_") that goes before the name.
constexpr size_t kNameMax = 255;
constexpr size_t kPrefixBytes = 9;

bool reorders_text(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string shown_attachment_name(std::string_view given) {
  // Bad bytes are replaced first, so the loop decodes valid UTF-8 only.
  const std::string name = unicode::to_lossy_utf8(given);
  std::string out = "\"";
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    const char32_t c = unicode::decode_next(name, pos);
    if (is_control(c) || reorders_text(c) || c == '"' || c == '\\') {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      out.append(name, start, pos - start);
    }
  }
  return out + "\"";
}

std::optional<std::string> attachment_name_error(std::string_view name) {
  if (name.empty()) return std::string("Invalid attachment name: it is empty");
  // This has to come before the decoding loop, which relies on valid UTF-8.
  if (!unicode::is_valid_utf8(name))
    return fmt::format("Invalid attachment name {}: it is not UTF-8", shown_attachment_name(name));
  bool control = false, reorder = false;
  for (size_t pos = 0; pos < name.size();) {
    const char32_t c = unicode::decode_next(name, pos);
    control = control || is_control(c);
    reorder = reorder || reorders_text(c);
  }
  if (control) return fmt::format("Invalid attachment name {}: it holds a control character", shown_attachment_name(name));
  if (reorder)
    return fmt::format("Invalid attachment name {}: it holds a mark that reorders text", shown_attachment_name(name));
  // The limit is in bytes, not characters: 246 + 9 = 255 fits, 247 is refused.
  if (name.size() + kPrefixBytes > kNameMax)
    return fmt::format("Invalid attachment name {}: it is {} bytes long, longer than {} bytes", shown_attachment_name(name),
                       name.size(), kNameMax - kPrefixBytes);
  return std::nullopt;
}

// Different names can give the same result: "a/b" and "a_b" both become "a_b". Callers that need
// unique names must add something of their own.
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
  // The stamp is 17 characters, such as "2025-03-07_142501", so it fits the buffer easily.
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
