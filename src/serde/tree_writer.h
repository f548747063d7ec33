// File: serde/tree_writer.h
//
// TreeWriter: the twin of doc::JsonWriter that builds a doc::Node tree, for
// the emitters and field tables (serde/fields.h) that write a record both
// ways.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc/node.h"

namespace zr::serde {

// TreeWriter
//
// The twin of doc::JsonWriter that builds a doc::Node tree instead of text,
// so that one emitter template writes a record both ways. Same call rules
// as JsonWriter (keys and values alternate inside objects; REQUIRES, not
// checked). For Format::Json the tree is a JSON value: a non-finite float
// becomes null, as the JSON text writer writes it; for Format::Yaml it stays
// a float (.inf, .nan). Not thread-safe.
class TreeWriter {
 public:
  explicit TreeWriter(doc::Format format) : json_(format == doc::Format::Json) {}
  void begin_object() { open(doc::Node::map()); }
  void end_object() { close(); }
  void begin_array() { open(doc::Node::seq()); }
  void end_array() { close(); }
  void key(std::string_view k) { keys_.back().assign(k); }
  void null() { put(doc::Node::null()); }
  void boolean(bool v) { put(doc::Node::boolean(v)); }
  void u64(uint64_t v) { put(doc::Node::u64(v)); }
  void i64(int64_t v) { put(doc::Node::i64(v)); }
  void f64(double v) { put(json_ && !std::isfinite(v) ? doc::Node::null() : doc::Node::f64(v)); }
  void string(std::string_view v) { put(doc::Node::string(std::string(v))); }
  void node(doc::Node n) { put(std::move(n)); }
  doc::Node take() && { return std::move(root_); }
  bool json() const { return json_; }

 private:
  void open(doc::Node container);
  void close();
  void put(doc::Node n);
  std::vector<doc::Node> open_;   // containers being built, innermost last
  std::vector<std::string> keys_;  // pending key per open container
  doc::Node root_;
  bool json_;
};

}  // namespace zr::serde
