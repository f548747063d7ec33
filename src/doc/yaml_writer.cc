// File: doc/yaml_writer.cc
//
// write_yaml(): a small block-style emitter. Every scalar is written in one
// of three forms chosen here: plain (doc::can_write_plain), a literal block
// (a text with line feeds that a literal block reproduces exactly), or a
// double-quoted line with escapes, which holds any text.
//
// Layout, with `n` the indentation of the collection being written:
//   key: scalar              - scalar
//   key:                     - key: value     (a Map item: first key on the dash line)
//     nested at n+2            other: value
//   ? long or complex key    - - nested Seq item
//   : value
#include <fmt/format.h>

#include <string>

#include "doc/float_format.h"
#include "doc/scalar.h"
#include "doc/yaml.h"
#include "doc/yaml_chars.h"

namespace zr::doc {
namespace {

// An implicit key must end within 1024 characters of its start; stay well
// below (bytes are never fewer than characters).
constexpr size_t kMaxImplicitKey = 1000;

// Double-quoted form. Bytes that are not UTF-8 cannot be represented in
// YAML at all; each becomes U+FFFD.
void append_double_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    int32_t cp = next_utf8(text, i);
    switch (cp) {
      case -1: out += "\xEF\xBF\xBD"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!is_escaped_char(cp)) {
      out.append(text.substr(start, i - start));
    } else if (cp <= 0xFF && cp != 0x85) {
      out += fmt::format("\\x{:02X}", cp);
    } else {
      out += fmt::format("\\u{:04X}", cp);
    }
  }
  out.push_back('"');
}

// A literal block reproduces `text` exactly when it has a line feed, holds
// only printable characters (tabs allowed) and no other kind of line break,
// and does not consist of line feeds alone (no content line to indent).
bool can_write_literal(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  if (text.find_first_not_of('\n') == std::string_view::npos) return false;
  for (size_t i = 0; i < text.size();) {
    int32_t cp = next_utf8(text, i);
    if (cp == -1 || (cp != '\n' && cp != '\t' && is_escaped_char(cp))) return false;
  }
  return true;
}

void indent(std::string& out, size_t n) { out.append(n, ' '); }

// Header and lines of a literal block whose lines go at `content_indent`.
// Chomping keeps exactly the trailing line feeds; an indentation indicator
// is given when the first line with content starts with white space, which
// would otherwise be taken for indentation.
void append_literal(std::string& out, std::string_view text, size_t content_indent) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  size_t first = text.find_first_not_of('\n');
  out.push_back('|');
  if (text[first] == ' ' || text[first] == '\t') out.push_back('2');
  out += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
  out.push_back('\n');
  std::string_view body = text.substr(0, text.size() - trailing);
  size_t pos = 0;
  for (;;) {
    size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty()) {
      indent(out, content_indent);
      out.append(line);
    }
    out.push_back('\n');
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The first trailing line feed ends the last line; the others are empty lines.
  if (trailing > 1) out.append(trailing - 1, '\n');
}

// One-line form of a scalar: plain, keyword or double-quoted.
void append_inline_scalar(std::string& out, const Node& n) {
  switch (n.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += n.b ? "true" : "false"; return;
    case Kind::UInt: out += fmt::format("{}", n.u); return;
    case Kind::Int: out += fmt::format("{}", n.i); return;
    case Kind::Float: append_f64(out, n.f, FloatFlavor::Yaml); return;
    case Kind::String:
      if (can_write_plain(n.text)) {
        out += n.text;
      } else {
        append_double_quoted(out, n.text);
      }
      return;
    case Kind::Seq: out += "[]"; return;  // only empty collections are written inline
    case Kind::Map: out += "{}"; return;
  }
}

bool is_block_collection(const Node& n) {
  return (n.kind == Kind::Seq && !n.items.empty()) || (n.kind == Kind::Map && !n.entries.empty());
}

bool is_literal(const Node& n) { return n.kind == Kind::String && !can_write_plain(n.text) && can_write_literal(n.text); }

void write_entries(std::string& out, const Node& map, size_t n, bool first_inline);
void write_items(std::string& out, const Node& seq, size_t n, bool first_inline);

// A node after "- " or "? " whose indicator stands at column `n`: a scalar
// on the same line, a collection in compact form starting on that line.
void write_compact(std::string& out, const Node& node, size_t n) {
  if (node.kind == Kind::Map && !node.entries.empty()) {
    write_entries(out, node, n + 2, true);
  } else if (node.kind == Kind::Seq && !node.items.empty()) {
    write_items(out, node, n + 2, true);
  } else if (is_literal(node)) {
    append_literal(out, node.text, n + 2);
  } else {
    append_inline_scalar(out, node);
    out.push_back('\n');
  }
}

// The value of a key at column `n`, written after its ":".
void write_value(std::string& out, const Node& value, size_t n) {
  if (value.kind == Kind::Map && !value.entries.empty()) {
    out.push_back('\n');
    write_entries(out, value, n + 2, false);
  } else if (value.kind == Kind::Seq && !value.items.empty()) {
    out.push_back('\n');
    write_items(out, value, n + 2, false);
  } else if (is_literal(value)) {
    out.push_back(' ');
    append_literal(out, value.text, n + 2);
  } else {
    out.push_back(' ');
    append_inline_scalar(out, value);
    out.push_back('\n');
  }
}

void write_entries(std::string& out, const Node& map, size_t n, bool first_inline) {
  bool first = true;
  for (const auto& [key, value] : map.entries) {
    if (!(first && first_inline)) indent(out, n);
    first = false;
    std::string key_text;
    if (!is_block_collection(key)) append_inline_scalar(key_text, key);
    if (is_block_collection(key) || key_text.size() > kMaxImplicitKey) {
      // Explicit key: "? key" then ": value" on lines of their own.
      out += "? ";
      write_compact(out, key, n);
      indent(out, n);
      out.push_back(':');
    } else {
      out += key_text;
      out.push_back(':');
    }
    write_value(out, value, n);
  }
}

void write_items(std::string& out, const Node& seq, size_t n, bool first_inline) {
  bool first = true;
  for (const Node& item : seq.items) {
    if (!(first && first_inline)) indent(out, n);
    first = false;
    out += "- ";
    write_compact(out, item, n);
  }
}

}  // namespace

std::string write_inline_scalar(const Node& scalar) {
  std::string out;
  append_inline_scalar(out, scalar);
  return out;
}

std::string write_double_quoted(std::string_view text) {
  std::string out;
  append_double_quoted(out, text);
  return out;
}

std::string write_yaml(const Node& root) {
  std::string out;
  if (root.kind == Kind::Map && !root.entries.empty()) {
    write_entries(out, root, 0, false);
  } else if (root.kind == Kind::Seq && !root.items.empty()) {
    write_items(out, root, 0, false);
  } else if (is_literal(root)) {
    append_literal(out, root.text, 2);
  } else {
    append_inline_scalar(out, root);
    out.push_back('\n');
  }
  return out;
}

}  // namespace zr::doc
