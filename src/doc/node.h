// File: doc/node.h
//
// Node is the document tree shared by the YAML and JSON readers and writers.
// A reader builds one Node per value with its position; the strict decoder
// (serde/decode.h) turns Nodes into records, and writers turn Nodes back into
// text. A record's writer builds a Node and hands it to yaml::write or
// json::write.
//
// YAML scalars keep their literal text and whether they were written plain;
// `kind` is what the core schema resolves a plain scalar to (doc/scalar.h),
// and String for every quoted or block scalar. JSON nodes have exact kinds
// (numbers kept as unsigned, signed or float) and `text` holds the string of
// a String node.
//
// Ownership: a Node owns its children; copies are deep. Not thread-safe.
// Example:
//   Node m = Node::map();
//   m.add("name", Node::string("Demo"));
//   m.add("workers", Node::u64(8));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr::doc {

// Mark
//
// A position in the source text, both numbers counted from 1. `line == 0`
// means the position is not known (a Node built in memory).
struct Mark {
  uint32_t line = 0;
  uint32_t column = 0;
  bool known() const { return line != 0; }
};

enum class Format : uint8_t { Yaml, Json };

// Style
//
// How a YAML node was written: the scalar styles, a block or flow
// collection, an alias (a copy of its anchored node), or Decorated for a
// node that carries an anchor or a tag. Unknown for JSON and in-memory nodes.
enum class Style : uint8_t { Unknown, Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Block, Flow, Alias, Decorated };

enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Seq, Map };

struct MapEntry;

struct Node {
  Kind kind = Kind::Null;
  // YAML: true when the scalar was written without quotes and not as a block.
  // JSON and in-memory nodes: false.
  bool plain = false;
  bool b = false;       // Bool
  uint64_t u = 0;       // UInt
  int64_t i = 0;        // Int (always negative when read)
  double f = 0;         // Float
  std::string text;     // YAML scalar: literal text. JSON/in-memory: String value.
  std::vector<Node> items;                     // Seq
  std::vector<MapEntry> entries;               // Map, in document order
  Mark mark;
  // YAML: the node's bytes in the source text (after a byte-order mark),
  // [begin, end). A block collection ends where its last child ends; a
  // block scalar's end may be past the line feeds that end it. Alias copies
  // carry the alias's span. JSON and in-memory nodes: 0, 0.
  uint32_t begin = 0;
  uint32_t end = 0;
  Style style = Style::Unknown;

  // Constructors for building output trees.
  static Node null();
  static Node boolean(bool v);
  static Node u64(uint64_t v);
  static Node i64(int64_t v);  // non-negative values become UInt
  static Node f64(double v);
  static Node string(std::string v);
  static Node seq();
  static Node map();

  // Node::add()
  //
  // Appends a text-keyed entry to a Map node. REQUIRES: kind == Map.
  Node& add(std::string_view key, Node value);
  // Node::push()
  //
  // Appends an item to a Seq node. REQUIRES: kind == Seq.
  Node& push(Node value);

  bool is_null() const { return kind == Kind::Null; }
  bool is_scalar() const { return kind != Kind::Seq && kind != Kind::Map; }
  bool is_number() const { return kind == Kind::UInt || kind == Kind::Int || kind == Kind::Float; }
  // A YAML plain scalar with no text: reads as an empty list or record where
  // one is expected.
  bool is_empty_plain() const { return plain && kind == Kind::Null && text.empty(); }
  // The number as a double. REQUIRES: is_number().
  double as_f64() const {
    return kind == Kind::UInt ? static_cast<double>(u) : kind == Kind::Int ? static_cast<double>(i) : f;
  }
};

// MapEntry
//
// One key and value of a Map node (`first`, `second`, as a pair reads).
struct MapEntry {
  Node first;
  Node second;
};


// The inline bodies below need MapEntry complete.
inline Node Node::null() { return Node{}; }
inline Node Node::boolean(bool v) { Node n; n.kind = Kind::Bool; n.b = v; return n; }
inline Node Node::u64(uint64_t v) { Node n; n.kind = Kind::UInt; n.u = v; return n; }
inline Node Node::i64(int64_t v) {
  if (v >= 0) return u64(static_cast<uint64_t>(v));
  Node n; n.kind = Kind::Int; n.i = v; return n;
}
inline Node Node::f64(double v) { Node n; n.kind = Kind::Float; n.f = v; return n; }
inline Node Node::string(std::string v) { Node n; n.kind = Kind::String; n.text = std::move(v); return n; }
inline Node Node::seq() { Node n; n.kind = Kind::Seq; return n; }
inline Node Node::map() { Node n; n.kind = Kind::Map; return n; }
inline Node& Node::push(Node value) { items.push_back(std::move(value)); return *this; }
inline Node& Node::add(std::string_view key, Node value) {
  entries.push_back(MapEntry{string(std::string(key)), std::move(value)});
  return *this;
}

}  // namespace zr::doc
