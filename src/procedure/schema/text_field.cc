/*
 * Trims decoded text fields; the optional forms test for emptiness only after trimming, so a blank
 * text becomes absent.
 */
#include "procedure/schema/text_field.h"

#include <string_view>
#include <utility>

#include "core/unicode.h"

namespace zr::procedure::schema {

std::string trimmed(std::string text) {
  std::string_view t = unicode::trim(text);
  // Equal sizes mean nothing was cut, so the string is returned without a copy. Otherwise `t`
  // still views `text`, and a new string must be built.
  if (t.size() == text.size()) return text;
  return std::string(t);
}

std::optional<std::string> trimmed_or_absent(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(std::move(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

serde::DResult<std::string> read_trimmed(serde::Ctx& c, const doc::Node& n) {
  return trimmed(TRY(serde::read_string(c, n)));
}

serde::DResult<std::optional<std::string>> read_trimmed_opt(serde::Ctx& c, const doc::Node& n) {
  return trimmed_or_absent(TRY(serde::read_opt_string(c, n)));
}

}  // namespace zr::procedure::schema
