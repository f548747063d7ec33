// File: doc/json.h
//
// JSON text to a Node tree (on nlohmann-json's SAX parser) and Node trees
// back to JSON text.
//
// Reading: numbers keep their kind (non-negative integers UInt, negative
// integers Int, everything else Float); every node carries a Mark (line and
// column from 1, where its token ends, as a streaming reader reports it;
// columns count bytes, and an object's or array's token is its opening
// bracket). Duplicate keys are kept in document order (the decoder refuses
// those of a record). Nesting deeper than 128 fails with "recursion limit
// exceeded"; a float beyond the double range with "number out of range";
// anything after the value with "trailing characters". Errors are one text,
// e.g. "unexpected ']'; expected '[', '{', or a literal at line 1 column 4".
//
// Writing: compact ({"a":1,"b":[1,2]}) or pretty (two-space indent,
// "key": value, empty containers as {} and []). Strings escaped as JSON
// requires: \" \\ \n \r \t \b \f, other control characters as \u00xx, all
// else raw UTF-8; bytes that are not UTF-8 are written as U+FFFD, so the text
// always reads back. A map key that is not a String is written as its JSON
// text in quotes ("7", "true"). Floats in the JSON float layout; non-finite
// floats as null.
// JsonWriter streams the same text without building a tree, for large
// documents (run reports).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc/node.h"

namespace zr::doc {

Result<Node> parse_json(std::string_view text);

std::string write_json(const Node& root, bool pretty = false);
void append_json(std::string& out, const Node& root, bool pretty = false);

// JsonWriter
//
// Streams JSON text into a string, compact or pretty, with the same layout as
// write_json. Keys and values must alternate correctly inside objects
// (REQUIRES; not checked in release builds). Not thread-safe.
// Example:
//   JsonWriter w(/*pretty=*/true);
//   w.begin_object(); w.key("id"); w.string("x"); w.end_object();
//   std::string text = std::move(w).take();
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false) : pretty_(pretty) {}
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool v);
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);  // JSON float layout; non-finite -> null
  void string(std::string_view v);
  void node(const Node& n);  // a whole tree at this position
  // Text already in JSON form, inserted as one value.
  void raw(std::string_view json_text);
  std::string take() && { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void before_value();
  std::string out_;
  bool pretty_;
  // Per open container: whether it has an element yet.
  std::string stack_;  // 'o' / 'a' then 'O' / 'A' once non-empty
  bool after_key_ = false;
};

// append_json_string()
//
// Appends `v` as a quoted, escaped JSON string (ill-formed UTF-8 as U+FFFD,
// one per maximal ill-formed subpart).
void append_json_string(std::string& out, std::string_view v);

}  // namespace zr::doc
