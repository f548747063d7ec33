/*
 * Edits TOML text by byte offset. A parse runs toml++ first, which decides validity and supplies
 * the values, then the Lexer, which turns the same text into a flat list of statements with spans.
 * Lookups walk that list in text order, where the pairs after a header belong to it until the next
 * header. An edit copies the text, splices the copy and hands it to replace(), which parses it
 * afresh, so text, values and spans change together or not at all. Pointers into the statement
 * list therefore hold only until the next successful edit.
 */
#include "python/toml_edit.h"

#include <fmt/format.h>

#include <algorithm>

namespace zr::python::toml_edit {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Spreads the code point over one to four bytes, six bits in each continuation byte. U+00E9 takes
// the second branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9. No range
// check is made here; toml++ has already accepted the escapes.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Lexer
//
// Walks a TOML text statement by statement and records where each header
// and key/value pair lies. It only needs the boundaries of things: strings
// (so that a "#" or "]" inside one is not taken for syntax), comments,
// arrays and inline tables (nested, arrays over several lines), scalars.
// toml++ has already accepted the text, so a fault here means a construct
// the lexer does not know; it is reported, never guessed at.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Result<std::vector<Document::Statement>> run() {
    std::vector<Document::Statement> out;
    // The mark is skipped, not cut off, so every recorded offset still counts from the first byte
    // of the full text.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark
    for (;;) {
      skip_blank();
      if (at_end()) break;
      const char c = s_[pos_];
      if (c == '\n') {
        ++pos_;
        continue;
      }
      if (c == '\r' && peek(1) == '\n') {
        pos_ += 2;
        continue;
      }
      if (c == '#') {
        skip_comment();
        continue;
      }
      Document::Statement st{};
      const size_t begin = pos_;
      if (c == '[') {
        const bool array = peek(1) == '[';
        pos_ += array ? 2 : 1;
        st.kind = array ? Document::Statement::Kind::ArrayTable : Document::Statement::Kind::Table;
        skip_blank();
        st.key = TRY(key());
        skip_blank();
        // A second bracket is demanded only for `[[name]]`; the two must touch, as no blank is
        // skipped between them.
        if (!take(']') || (array && !take(']'))) return fault("expected ']'");
      } else {
        st.kind = Document::Statement::Kind::KeyValue;
        st.key = TRY(key());
        skip_blank();
        if (!take('=')) return fault("expected '='");
        skip_blank();
        st.value.begin = pos_;
        TRY(value());
        // Taken before line_end() moves on, so blanks and a comment after the value stay outside
        // the span and survive a replacement.
        st.value.end = pos_;
      }
      TRY(line_end());
      // line_end() has consumed the line break by now, which makes `whole.end` the start of the
      // next line, or the text's size when the last line has no break.
      st.whole = {begin, pos_};
      out.push_back(std::move(st));
    }
    return out;
  }

  // A key: simple keys joined by dots (blanks allowed around the dots).
  Result<std::vector<std::string>> key() {
    std::vector<std::string> parts;
    for (;;) {
      parts.push_back(TRY(simple_key()));
      // Blanks are consumed even when no dot follows, so `a . b` gives two parts and the caller
      // finds itself at `=` or `]`.
      skip_blank();
      if (peek() != '.') return parts;
      ++pos_;
      skip_blank();
    }
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end this gives NUL instead of reading out of bounds, which lets callers look several
  // bytes ahead without a length check. Where a NUL must be told from the end, at_end() decides.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool take(char c) {
    if (at_end() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_blank() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void skip_comment() {
    while (!at_end() && s_[pos_] != '\n') ++pos_;
  }
  // Blanks, line ends and comments (inside arrays and inline tables).
  void skip_space() {
    for (;;) {
      skip_blank();
      // skip_comment() stops in front of the line feed, so the next turn of the loop takes it
      // here.
      if (peek() == '\n') ++pos_;
      else if (peek() == '\r' && peek(1) == '\n') pos_ += 2;
      else if (peek() == '#') skip_comment();
      else return;
    }
  }

  // Line and column count from 1 and are worked out only on failure by rescanning the text.
  // Columns count bytes, so a two-byte character advances them by two. The size bound matters
  // because multiline() can step one past the end.
  std::unexpected<std::string> fault(std::string_view what) const {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return std::unexpected(fmt::format("{} (line {}, column {})", what, line, col));
  }

  // After a statement: blanks, an optional comment, then a line end or the
  // end of the text.
  Status<> line_end() {
    skip_blank();
    if (peek() == '#') skip_comment();
    if (at_end()) return {};
    if (take('\n')) return {};
    if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
      return {};
    }
    return fault("expected the end of the line");
  }

  Result<std::string> simple_key() {
    if (peek() == '"' && !at_end()) return basic_string(/*decode=*/true);
    if (peek() == '\'' && !at_end()) return literal_string();
    const size_t b = pos_;
    while (!at_end() && is_bare_key_char(s_[pos_])) ++pos_;
    if (pos_ == b) return fault("expected a key");
    return std::string(s_.substr(b, pos_ - b));
  }

  // "..." with escapes; the decoded text when asked (keys), else "".
  Result<std::string> basic_string(bool decode) {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      // A line feed ends the search because a single-line string cannot span lines; `"""` strings
      // go to multiline() instead.
      if (at_end() || s_[pos_] == '\n') return fault("unterminated string");
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        if (decode) out += c;
        continue;
      }
      if (at_end()) return fault("unterminated string");
      const char e = s_[pos_++];
      if (!decode) continue;
      switch (e) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1b'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'x':
        case 'u':
        case 'U': {
          const size_t n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
          // `pos_` is at most the text's size here, so the subtraction cannot wrap.
          if (s_.size() - pos_ < n) return fault("bad escape");
          uint32_t cp = 0;
          for (size_t i = 0; i < n; ++i) {
            const char h = s_[pos_ + i];
            uint32_t d;
            if (is_digit(h)) d = static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
            else return fault("bad escape");
            // Each digit shifts the earlier ones up by four bits: `\x41` gives 4, then 4 * 16 + 1
            // = 0x41. Eight digits just fill the 32 bits.
            cp = cp * 16 + d;
          }
          pos_ += n;
          append_utf8(out, cp);
          break;
        }
        default:
          return fault("bad escape");
      }
    }
  }

  Result<std::string> literal_string() {
    ++pos_;
    const size_t b = pos_;
    while (!at_end() && s_[pos_] != '\'' && s_[pos_] != '\n') ++pos_;
    if (!take('\'')) return fault("unterminated string");
    // take() has moved past the closing quote, hence the 1 subtracted to leave it out.
    return std::string(s_.substr(b, pos_ - 1 - b));
  }

  // """...""" or '''...''': the closing delimiter is the last three quotes
  // of a run of three to five.
  Status<> multiline(char q) {
    pos_ += 3;
    for (;;) {
      if (at_end()) return fault("unterminated multi-line string");
      const char c = s_[pos_];
      // Only `"""` strings have escapes; in `'''` a backslash is plain text. Skipping two bytes
      // keeps an escaped quote from starting the closing run. At the very end this may overshoot,
      // which at_end() still recognises.
      if (q == '"' && c == '\\') {
        pos_ += 2;
        continue;
      }
      if (c == q && peek(1) == q && peek(2) == q) {
        // Up to two quotes may be content right before the delimiter. With `fake""""` the run is
        // 4: one quote of content and three that close. Stopping after the first three would leave
        // a stray quote for line_end() to reject.
        size_t run = 0;
        while (peek(run) == q && run < 5) ++run;
        pos_ += run;
        return {};
      }
      ++pos_;
    }
  }

  // Moves `pos_` just past one value and keeps nothing of it. Arrays and inline tables recurse, so
  // the depth of the calls follows the nesting of the text.
  Status<> value() {
    const char c = peek();
    if (at_end()) return fault("expected a value");
    if (c == '"' || c == '\'') {
      if (peek(1) == c && peek(2) == c) return multiline(c);
      if (c == '"') {
        TRY(basic_string(/*decode=*/false));
      } else {
        TRY(literal_string());
      }
      return {};
    }
    if (c == '[') {
      ++pos_;
      for (;;) {
        skip_space();
        // Tested at the top of each turn, this accepts both an empty array and a comma before the
        // closing bracket, since `continue` returns here.
        if (take(']')) return {};
        TRY(value());
        skip_space();
        if (take(',')) continue;
        if (take(']')) return {};
        return fault("expected ',' or ']'");
      }
    }
    if (c == '{') {
      ++pos_;
      for (;;) {
        skip_space();
        if (take('}')) return {};
        // The decoded key is thrown away: keys inside an inline table never become statements,
        // only the table's outer span counts.
        TRY(key());
        skip_blank();
        if (!take('=')) return fault("expected '='");
        skip_blank();
        TRY(value());
        skip_space();
        if (take(',')) continue;
        if (take('}')) return {};
        return fault("expected ',' or '}'");
      }
    }
    // A number, boolean or date-time. A date and a time may be joined by one
    // space ("1979-05-27 07:32:00").
    const size_t b = pos_;
    auto stop = [&](char ch) {
      return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '#' || ch == ',' || ch == ']' || ch == '}';
    };
    while (!at_end() && !stop(s_[pos_])) ++pos_;
    // A plain date is 10 bytes with dashes at offsets 4 and 7; the length test comes first and
    // keeps those two reads in range. For `1979-05-27 07:32:00Z` the scan stopped at the blank,
    // and two digits and a colon after it show that a time follows. Without this the value would
    // end at the date and line_end() would fail on the time.
    if (pos_ - b == 10 && s_[b + 4] == '-' && s_[b + 7] == '-' && peek() == ' ' && is_digit(peek(1)) &&
        is_digit(peek(2)) && peek(3) == ':') {
      ++pos_;
      while (!at_end() && !stop(s_[pos_])) ++pos_;
    }
    if (pos_ == b) return fault("expected a value");
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

bool is_bare_key(std::string_view k) {
  // An empty key is valid TOML only in quotes, so it does not count as bare.
  return !k.empty() && std::all_of(k.begin(), k.end(), is_bare_key_char);
}

// Quoting also keeps a dot literal: `a.b` written bare would become a dotted key of two parts.
std::string render_key(std::string_view k) { return is_bare_key(k) ? std::string(k) : quote_string(k); }

std::string_view line_ending_of(const std::string& text) {
  // One CRLF anywhere selects CRLF for inserted lines; a text without any line end gets a plain
  // line feed.
  return text.find("\r\n") != std::string::npos ? std::string_view("\r\n") : std::string_view("\n");
}

}  // namespace

Result<toml::table> read_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return std::unexpected(fmt::format("{} (line {}, column {})", e.description(), where.line, where.column));
  }
}

std::string quote_string(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    // Where `char` is signed, UTF-8 bytes from 0x80 up are negative and would pass the `< 0x20`
    // test; the unsigned copy lets them through unescaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

std::string render_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote_string(items[i]);
  }
  out += ']';
  return out;
}

Result<Document> Document::parse(std::string text) {
  Document doc;
  // toml++ goes first because the Lexer relies on valid input and does not look for faults such as
  // duplicate keys.
  doc.values_ = TRY(read_toml(text));
  // The Lexer views `text`, so it must finish before the move below. Statements own their keys and
  // hold offsets, so the move does not disturb them.
  doc.statements_ = TRY(Lexer(text).run());
  doc.text_ = std::move(text);
  return doc;
}

Status<> Document::replace(std::string next) {
  // On a fault this returns before the assignment, which is what leaves the document unchanged
  // after a refused edit.
  Document re = TRY(parse(std::move(next)));
  *this = std::move(re);
  return {};
}

const Document::Statement* Document::find_header(std::string_view name) const {
  for (const Statement& st : statements_)
    if (st.kind == Statement::Kind::Table && st.key.size() == 1 && st.key[0] == name) return &st;
  return nullptr;
}

TableForm Document::form_of(std::string_view name) const {
  // Checked before the scan so that `[name]` wins even when `[name.x]` stands earlier in the text.
  if (find_header(name)) return TableForm::Standard;
  bool seen = false;
  bool in_root = true;
  for (const Statement& st : statements_) {
    if (st.kind != Statement::Kind::KeyValue) {
      // After the first header no pair belongs to the root any more: in `[h]` followed by `g = { x
      // = 1 }`, `g` is a key of `h` and must not count.
      in_root = false;
      if (!st.key.empty() && st.key[0] == name) seen = true;
      continue;
    }
    if (!in_root || st.key.empty() || st.key[0] != name) continue;
    if (st.key.size() == 1 && text_[st.value.begin] == '{') return TableForm::Inline;
    seen = true;
  }
  return seen ? TableForm::Other : TableForm::Missing;
}

std::optional<Span> Document::value_span(std::string_view table, std::string_view key) const {
  const Statement* header = find_header(table);
  if (!header) return std::nullopt;
  for (auto it = statements_.begin() + (header - statements_.data()) + 1; it != statements_.end(); ++it) {
    // Any header ends the body, so a key of the same name in a later table is never returned.
    if (it->kind != Statement::Kind::KeyValue) break;
    if (it->key.size() == 1 && it->key[0] == key) return it->value;
  }
  return std::nullopt;
}

Status<> Document::set_value(std::string_view table, std::string_view key, std::string_view value_toml) {
  const Statement* header = find_header(table);
  if (!header) return std::unexpected(fmt::format("no [{}] table", table));
  const Statement* last = header;
  for (auto it = statements_.begin() + (header - statements_.data()) + 1; it != statements_.end(); ++it) {
    if (it->kind != Statement::Kind::KeyValue) break;
    // Comparing just the first part catches `key.x = 1` too, which is refused because inserting
    // `key` beside it would define it twice.
    if (it->key[0] == key) {
      if (it->key.size() != 1) return std::unexpected(fmt::format("`{}.{}` is a table", table, key));
      std::string next = text_;
      next.replace(it->value.begin, it->value.end - it->value.begin, value_toml);
      return replace(std::move(next));
    }
    last = &*it;
  }
  const std::string_view eol = line_ending_of(text_);
  std::string line = fmt::format("{} = {}{}", render_key(key), value_toml, eol);
  // The end of the last pair, not the start of the next header, so blank lines and comments before
  // that header stay below the new line.
  const size_t at = last->whole.end;
  // The last line may lack a line end. In `a = 1` and `[project]` on two lines, the header ends
  // the text at offset 15 and byte 14 is `]`, so the new line must bring its own break in front.
  if (at > 0 && text_[at - 1] != '\n') line.insert(0, eol);
  std::string next = text_;
  next.insert(at, line);
  return replace(std::move(next));
}

Status<> Document::append_table(std::string_view name,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string_view eol = line_ending_of(text_);
  std::string next = text_;
  if (!next.empty()) {
    // The first line end closes an unfinished last line, the second makes the blank line. An empty
    // text gets neither, so the header starts at byte 0.
    if (next.back() != '\n') next += eol;
    next += eol;
  }
  next += fmt::format("[{}]{}", render_key(name), eol);
  // Keys are quoted when needed, but values are pasted as TOML text; a malformed one makes the
  // parse in replace() refuse the whole section.
  for (const auto& [k, v] : entries) next += fmt::format("{} = {}{}", render_key(k), v, eol);
  return replace(std::move(next));
}

}  // namespace zr::python::toml_edit
