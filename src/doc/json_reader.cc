// File: doc/json_reader.cc
//
// parse_json() drives nlohmann-json's SAX parser with a handler that builds
// the Node tree. The parser is fed through ByteCursor, an iterator that
// counts the bytes the lexer has taken, so each SAX event can be given the
// line and column of the token that produced it.
//
// Positions: a Mark is the line and column (bytes, from 1) of the last byte
// of a token; for an object or array that token is its opening bracket. The
// lexer reads one byte past a number before it knows the number has ended,
// so a number's end is found from the text itself (see number_end()).
// Trailing bytes after the value are checked here, not by the parser, so
// that they get their own error at the first of them.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "doc/json.h"

namespace zr::doc {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxDepth = 128;
// nlohmann's exception id for a float literal beyond the double range.
constexpr int kNumberOverflow = 406;

// ByteCursor
//
// A forward iterator over the input bytes that adds one to `*consumed` on
// every step. The parser's copy is the only one that moves.
class ByteCursor {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ByteCursor() = default;
  ByteCursor(const char* p, size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  ByteCursor& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  ByteCursor operator++(int) {
    ByteCursor old = *this;
    ++*this;
    return old;
  }
  bool operator==(const ByteCursor& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  size_t* consumed_ = nullptr;
};

// LineIndex
//
// Turns "bytes consumed" into the Mark of the last consumed byte. Queries
// come in (nearly) increasing order, so it scans forward from the previous
// answer and counts each newline once.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {}

  Mark mark_after(size_t consumed) {
    consumed = std::min(consumed, text_.size());
    if (consumed == 0) return Mark{1, 1};
    const size_t at = consumed - 1;  // the last byte taken
    if (at < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    const char* base = text_.data();
    while (scanned_ < at) {
      const void* nl = std::memchr(base + scanned_, '\n', at - scanned_);
      if (nl == nullptr) {
        scanned_ = at;
        break;
      }
      ++line_;
      scanned_ = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
      line_start_ = scanned_;
    }
    return Mark{clamp32(line_), clamp32(at - line_start_ + 1)};
  }

 private:
  static uint32_t clamp32(size_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(v);
  }

  std::string_view text_;
  size_t scanned_ = 0;     // newlines before this offset are counted
  size_t line_ = 1;        // line of offset `scanned_`
  size_t line_start_ = 0;  // offset where that line starts
};

// The lexer's description of a parse error without its "[json.exception...]
// parse error at line L, column C: syntax error while parsing X - " lead-in
// and without the "; last read: '...'" echo of raw input (which may hold
// bytes that are not UTF-8).
std::string describe(std::string_view message, const std::string& last_token) {
  if (size_t colon = message.find(": "); message.starts_with("[json.exception") && colon != message.npos) {
    message.remove_prefix(colon + 2);
  }
  if (message.starts_with("syntax error")) {
    if (size_t dash = message.find(" - "); dash != message.npos) message.remove_prefix(dash + 3);
  }
  std::string what(message);
  const std::string echo = "; last read: '" + last_token + "'";
  if (size_t at = what.find(echo); at != std::string::npos) what.erase(at, echo.size());
  return what.empty() ? std::string("invalid JSON") : what;
}

// TreeBuilder
//
// The SAX handler: builds the tree into `root`, or records the first error.
// `stack_` points at the open containers; a pointer stays valid because only
// the innermost container grows.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const size_t* consumed) : text_(text), consumed_(consumed), lines_(text) {}

  bool null() { return scalar(Node::null(), *consumed_); }
  bool boolean(bool v) { return scalar(Node::boolean(v), *consumed_); }
  bool number_unsigned(uint64_t v) { return scalar(Node::u64(v), number_end()); }
  bool number_integer(int64_t v) {
    // The lexer hands non-negative integers to number_unsigned, so 0 here
    // was written "-0": keep its sign as a float.
    return scalar(v == 0 ? Node::f64(-0.0) : Node::i64(v), number_end());
  }
  bool number_float(double v, const std::string& /*text*/) {
    // The parser reports an overflow to infinity itself (parse_error).
    return scalar(Node::f64(v), number_end());
  }
  bool string(std::string& v) { return scalar(Node::string(std::move(v)), *consumed_); }
  bool binary(Json::binary_t& /*v*/) { return fail("unexpected binary value", *consumed_); }

  bool start_object(size_t /*size*/) { return open(Node::map()); }
  bool start_array(size_t /*size*/) { return open(Node::seq()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    key_ = Node::string(std::move(k));
    key_.mark = lines_.mark_after(*consumed_);
    return true;
  }

  bool parse_error(size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    if (!error_.empty()) return false;
    std::string what;
    if (ex.id == kNumberOverflow) {
      what = "number out of range";
    } else {
      what = describe(ex.what(), last_token);
      // The lexer takes a NUL byte for the end of the input.
      if (position <= text_.size() && position > 0 && text_[position - 1] == '\0' &&
          what.starts_with("unexpected end of input")) {
        what.replace(0, std::strlen("unexpected end of input"), "unexpected NUL byte");
      }
    }
    error_ = located(what, lines_.mark_after(position));
    return false;
  }

  // Called once the parser has stopped: the tree, or the error.
  Result<Node> finish(bool parsed) {
    if (!error_.empty()) return std::unexpected(std::move(error_));
    if (!parsed || !complete_) {
      return std::unexpected(located("invalid JSON", lines_.mark_after(*consumed_)));
    }
    for (size_t at = root_end_; at < text_.size(); ++at) {
      const char c = text_[at];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return std::unexpected(located("trailing characters", lines_.mark_after(at + 1)));
      }
    }
    return std::move(root_);
  }

 private:
  static std::string located(std::string_view what, Mark m) {
    return fmt::format("{} at line {} column {}", what, m.line, m.column);
  }

  bool fail(std::string_view what, size_t consumed) {
    if (error_.empty()) error_ = located(what, lines_.mark_after(consumed));
    return false;
  }

  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // Bytes up to the end of the number just read. The lexer has taken the
  // number and, unless it ran to the end of the input, the byte after it
  // (which may be a digit: "01" is read as 0 then 1). The parser accepts a
  // number only after "[", ",", ":" or white space, so the number starts
  // after the last such byte; from there the number grammar finds its end.
  size_t number_end() const {
    size_t limit = *consumed_;
    if (limit > 0 && !is_number_byte(text_[limit - 1])) --limit;
    size_t start = limit;
    while (start > 0 && is_number_byte(text_[start - 1])) --start;
    auto digit = [&](size_t at) { return at < limit && text_[at] >= '0' && text_[at] <= '9'; };
    size_t at = start;
    if (at < limit && text_[at] == '-') ++at;
    if (at < limit && text_[at] == '0') {
      ++at;
    } else {
      while (digit(at)) ++at;
    }
    if (at < limit && text_[at] == '.') {
      for (++at; digit(at);) ++at;
    }
    if (at < limit && (text_[at] == 'e' || text_[at] == 'E')) {
      ++at;
      if (at < limit && (text_[at] == '+' || text_[at] == '-')) ++at;
      while (digit(at)) ++at;
    }
    return at;
  }

  Node* place(Node&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    Node& top = *stack_.back();
    if (top.kind == Kind::Seq) {
      top.items.push_back(std::move(n));
      return &top.items.back();
    }
    top.entries.emplace_back(std::move(key_), std::move(n));
    return &top.entries.back().second;
  }

  bool scalar(Node&& n, size_t end) {
    n.mark = lines_.mark_after(end);
    place(std::move(n));
    if (stack_.empty()) {
      complete_ = true;
      root_end_ = end;
    }
    return true;
  }

  bool open(Node&& n) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded", *consumed_);
    n.mark = lines_.mark_after(*consumed_);
    stack_.push_back(place(std::move(n)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) {
      complete_ = true;
      root_end_ = *consumed_;
    }
    return true;
  }

  std::string_view text_;
  const size_t* consumed_;
  LineIndex lines_;
  Node root_;
  Node key_;  // the key whose value comes next
  std::vector<Node*> stack_;
  bool complete_ = false;
  size_t root_end_ = 0;  // bytes up to the end of the root value
  std::string error_;
};

}  // namespace

Result<Node> parse_json(std::string_view text) {
  size_t consumed = 0;
  TreeBuilder builder(text, &consumed);
  bool parsed = false;
  try {
    // Not strict: the parser stops after the first value and the builder
    // checks what follows, so trailing bytes get their own error.
    parsed = Json::sax_parse(ByteCursor(text.data(), &consumed), ByteCursor(text.data() + text.size(), &consumed),
                             &builder, Json::input_format_t::json, /*strict=*/false, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("cannot read JSON: {}", e.what()));
  }
  return builder.finish(parsed);
}

}  // namespace zr::doc
