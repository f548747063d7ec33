/*
 * Checks a run's slot names one by one against a fixed chain of rules and turns the findings into
 * one refusal text. broken_rule() returns the message of the first rule a name fails,
 * validate_slot_names() wraps it as a finding and remembers the name for the repeat check, and
 * slot_validation_error() joins the messages afterwards. Because the chain stops at the first hit,
 * the order of its tests decides which message is shown.
 */
#include "validation/slots.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

#include "core/unicode.h"

namespace zr::validation {
namespace {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// decode_next() moves pos past the code point it reads, which is why the loop has no step of its
// own. Decoding also finds white space outside ASCII, such as the two-byte no-break space.
bool has_white_space(std::string_view name) {
  for (size_t pos = 0; pos < name.size();)
    if (unicode::is_white_space(unicode::decode_next(name, pos))) return true;
  return false;
}

// The nine characters a slot name may not hold, and the control characters
// (white space is refused before this rule).
bool has_invalid_character(std::string_view name) {
  // Read as unsigned, bytes of 0x80 and up stay above the 0x20 test, so UTF-8 letters such as ü
  // pass.
  for (unsigned char c : name) {
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return true;
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::optional<std::string> broken_rule(std::string_view name, size_t position,
                                       const std::unordered_set<std::string_view>& earlier) {
  // Only the first two rules use the trimmed name; the rest look at the name as given. So " shared
  // " is reported as reserved, not as white space.
  const std::string_view stripped = unicode::trim(name);
  if (stripped.empty()) return fmt::format("Slot #{} cannot be empty (reserved for internal use)", position);
  if (equals_ignore_ascii_case(stripped, "shared"))
    return fmt::format("Slot name '{}' is reserved for internal use", name);
  if (has_white_space(name)) return fmt::format("Slot name '{}' cannot contain whitespace", name);
  if (has_invalid_character(name))
    return fmt::format(
        "Slot name '{}' contains invalid characters. Use only letters, numbers, hyphens, and underscores", name);
  if (name.size() > 50) return fmt::format("Slot name '{}' is too long (max 50 characters)", name);
  if (earlier.contains(name)) return fmt::format("Slot name '{}' is used more than once", name);
  return std::nullopt;
}

}  // namespace

std::vector<ValidationDiagnostic> validate_slot_names(const std::vector<std::string>& names) {
  std::vector<ValidationDiagnostic> out;
  // The views point into `names`, which outlives the set.
  std::unordered_set<std::string_view> earlier;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (auto message = broken_rule(name, i + 1, earlier)) {
      const uint64_t length = unicode::trim(name).empty() ? 10 : name.size();
      out.push_back(ValidationDiagnostic::error("invalid-slot-name", std::move(*message), 1, 1, length));
    }
    // Added after the check, so a name never matches itself.
    earlier.insert(name);
  }
  return out;
}

std::optional<std::string> slot_validation_error(const std::vector<ValidationDiagnostic>& findings) {
  if (ValidationResult::compute_is_valid(findings)) return std::nullopt;
  // Only the findings of severity Error are listed.
  std::string lines;
  for (const ValidationDiagnostic& d : findings) {
    if (d.severity != DiagnosticSeverity::Error) continue;
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("\u2022 {}", d.message);
  }
  return fmt::format("Slot validation failed:\n{}", lines);
}

}  // namespace zr::validation
