// File: doc/json_writer.cc
//
// write_json(), append_json(), append_json_string() and JsonWriter. The tree
// writer and the streaming writer share write_value(), so both give the same
// text for the same tree. Numbers go through std::to_chars and the float
// layout into stack buffers; nothing allocates beyond the output string.
#include <cassert>
#include <charconv>
#include <cstring>

#include "doc/float_format.h"
#include "doc/json.h"

namespace zr::doc {
namespace {

constexpr size_t kInitialCapacity = 1024;

void append_u64(std::string& out, uint64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_i64(std::string& out, int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void newline_indent(std::string& out, size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

// The length of the well-formed UTF-8 sequence at s[0], or 0 when the bytes
// there are not one (overlong forms, surrogates, beyond U+10FFFF, cut off).
// `*bad` is then how many bytes the U+FFFD replaces (the maximal subpart).
size_t utf8_sequence(const unsigned char* s, size_t n, size_t* bad) {
  const unsigned char c = s[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (k >= n || s[k] < min || s[k] > max) {
      *bad = k;
      return 0;
    }
  }
  return len;
}

// A map key: a String's text; any other scalar as its JSON text.
void append_key(std::string& out, const Node& key) {
  switch (key.kind) {
    case Kind::String:
      append_json_string(out, key.text);
      return;
    case Kind::Seq:
    case Kind::Map:
      // JSON has no such keys; write the key's own JSON text as the name.
      append_json_string(out, write_json(key));
      return;
    default:
      break;
  }
  out += '"';
  append_json(out, key);
  out += '"';
}

void write_value(std::string& out, const Node& n, bool pretty, size_t depth) {
  switch (n.kind) {
    case Kind::Null:
      out.append("null");
      return;
    case Kind::Bool:
      out.append(n.b ? "true" : "false");
      return;
    case Kind::UInt:
      append_u64(out, n.u);
      return;
    case Kind::Int:
      append_i64(out, n.i);
      return;
    case Kind::Float:
      append_f64(out, n.f, FloatFlavor::Json);
      return;
    case Kind::String:
      append_json_string(out, n.text);
      return;
    case Kind::Seq: {
      out += '[';
      bool first = true;
      for (const Node& item : n.items) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_indent(out, depth + 1);
        write_value(out, item, pretty, depth + 1);
      }
      if (pretty && !n.items.empty()) newline_indent(out, depth);
      out += ']';
      return;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : n.entries) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_indent(out, depth + 1);
        append_key(out, key);
        out.append(pretty ? ": " : ":");
        write_value(out, value, pretty, depth + 1);
      }
      if (pretty && !n.entries.empty()) newline_indent(out, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(v.data());
  const size_t n = v.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t bad = 0;
      if (size_t len = utf8_sequence(s + i, n - i, &bad); len != 0) {
        i += len;
        continue;
      }
      // Not UTF-8: the text would not read back, so write U+FFFD instead.
      out.append(v.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    out.append(v.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    run = ++i;
  }
  out.append(v.data() + run, n - run);
  out += '"';
}

void append_json(std::string& out, const Node& root, bool pretty) { write_value(out, root, pretty, 0); }

std::string write_json(const Node& root, bool pretty) {
  std::string out;
  append_json(out, root, pretty);
  return out;
}

// JsonWriter ------------------------------------------------------------------

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) {
    if (out_.capacity() < kInitialCapacity) out_.reserve(kInitialCapacity);
    return;
  }
  // Inside an array (keys handle the separator inside objects).
  char& top = stack_.back();
  assert((top == 'a' || top == 'A') && "a value inside an object needs a key first");
  if (top == 'A') out_ += ',';
  top = 'A';
  if (pretty_) newline_indent(out_, stack_.size());
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  stack_ += 'o';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  stack_ += 'a';
}

void JsonWriter::end_object() {
  assert(!stack_.empty() && (stack_.back() == 'o' || stack_.back() == 'O') && !after_key_);
  const bool had_entries = stack_.back() == 'O';
  stack_.pop_back();
  if (pretty_ && had_entries) newline_indent(out_, stack_.size());
  out_ += '}';
}

void JsonWriter::end_array() {
  assert(!stack_.empty() && (stack_.back() == 'a' || stack_.back() == 'A'));
  const bool had_items = stack_.back() == 'A';
  stack_.pop_back();
  if (pretty_ && had_items) newline_indent(out_, stack_.size());
  out_ += ']';
}

void JsonWriter::key(std::string_view k) {
  assert(!stack_.empty() && (stack_.back() == 'o' || stack_.back() == 'O') && !after_key_);
  char& top = stack_.back();
  if (top == 'O') out_ += ',';
  top = 'O';
  if (pretty_) newline_indent(out_, stack_.size());
  append_json_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void JsonWriter::u64(uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void JsonWriter::i64(int64_t v) {
  before_value();
  append_i64(out_, v);
}

void JsonWriter::f64(double v) {
  before_value();
  append_f64(out_, v, FloatFlavor::Json);
}

void JsonWriter::string(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}

void JsonWriter::node(const Node& n) {
  before_value();
  write_value(out_, n, pretty_, stack_.size());
}

void JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

}  // namespace zr::doc
