#include "python/identifier.h"

#include <algorithm>

#include "core/unicode.h"

namespace zr::python::identifier {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The accent fold of lower-case letters: each maps to exactly one ASCII
// letter; anything else is returned unchanged.
char32_t fold_accent(char32_t c) {
  if (c >= 0xE0 && c <= 0xE6) return 'a';  // à..æ
  if (c == 0xE7) return 'c';               // ç
  if (c >= 0xE8 && c <= 0xEB) return 'e';  // è..ë
  if (c >= 0xEC && c <= 0xEF) return 'i';  // ì..ï
  if (c == 0xF1) return 'n';               // ñ
  if ((c >= 0xF2 && c <= 0xF6) || c == 0x153) return 'o';  // ò..ö, œ
  if (c >= 0xF9 && c <= 0xFC) return 'u';  // ù..ü
  if (c == 0xFD || c == 0xFF) return 'y';  // ý, ÿ
  return c;
}

// IdentifierBuilder
//
// The filter and the "_" collapse in one pass: kept characters are appended,
// separators only mark that a "_" is due before the next kept character, so
// no "_" ever leads, trails or doubles.
class IdentifierBuilder {
 public:
  explicit IdentifierBuilder(size_t size_hint) { out_.reserve(size_hint + 1); }

  // `c` is already lower-cased and folded.
  void add(char32_t c) {
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
      if (separator_due_ && !out_.empty()) out_.push_back('_');
      separator_due_ = false;
      out_.push_back(static_cast<char>(c));
    } else if (c == '_' || c == '-' || unicode::is_white_space(c)) {
      separator_due_ = true;
    }
    // Anything else is dropped and does not separate: "a.b" gives "ab".
  }

  std::string finish() && {
    if (!out_.empty() && is_ascii_digit(static_cast<unsigned char>(out_.front()))) {
      out_.insert(out_.begin(), '_');
    }
    return std::move(out_);
  }

 private:
  std::string out_;
  bool separator_due_ = false;
};

}  // namespace

std::string to_python_identifier(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) {
    // ASCII needs no trim (white space at the ends only separates, and the
    // collapse drops it), no table and no ICU.
    IdentifierBuilder builder(text.size());
    for (char ch : text) {
      const char lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
      builder.add(static_cast<unsigned char>(lower));
    }
    return std::move(builder).finish();
  }

  // Ill-formed bytes cannot be named; they become U+FFFD and are dropped.
  const std::string valid = unicode::to_lossy_utf8(text);
  const std::string lower = unicode::to_lower(unicode::trim(valid));
  IdentifierBuilder builder(lower.size());
  size_t pos = 0;
  while (pos < lower.size()) builder.add(fold_accent(unicode::decode_next(lower, pos)));
  return std::move(builder).finish();
}

bool is_valid_python_identifier(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  if (!is_ascii_letter(first) && first != '_') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
  });
}

}  // namespace zr::python::identifier
