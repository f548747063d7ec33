// File: doc/yaml.h
//
// YAML text to a Node tree (on libyaml's event parser) and a Node tree back
// to YAML text.
//
// Reading keeps every node's position, its byte span and how it was written
// (Node::begin, end, style), whether a scalar was plain, and its literal
// text; plain scalars get their kind from doc::resolve_plain, quoted and
// block scalars are String, and so is a plain scalar tagged !!str or !.
// Other tags are ignored. Aliases are expanded (deep copies whose top node
// carries the alias's position). Limits bound the input size, nesting depth,
// the number of nodes in the tree (alias copies included) and the scalar
// bytes that alias copies may add (expansion_budget()), and an anchor costs
// the same at any depth, so the memory a document takes is a small multiple
// of its size plus those bounds, and no input exhausts the stack. A leading
// UTF-8 byte-order mark is skipped; positions are counted as if it were not
// there. An empty document (also one of comments only) reads as an empty
// plain scalar (Null, plain, text "") at line 1 column 1.
//
// Errors are one text: the parser's problem with " at line {} column {}"
// (from 1), and its context when libyaml gives one (", while parsing a block
// mapping at line {} column {}"); an encoding problem (bad UTF-8, a control
// character) is placed by its byte offset. More than one document:
// "deserializing from YAML containing more than one document is not
// supported". Limits: "document is too large ({} bytes, the limit is {})",
// and "recursion limit exceeded", "repetition limit exceeded" and "unknown
// anchor", each followed by " at line {} column {}" of the offending node.
//
// Writing: block style, two-space indentation, keys in the order of the
// Map's entries; Strings plain when doc::can_write_plain allows, a text with
// a line break as a literal block ("|", "|-" or "|+", with an indentation
// indicator when it starts with a space), every other text double-quoted
// with escapes; floats in the YAML float layout (doc/float_format.h); Null as
// "null"; an empty Map as "{}" and an empty Seq as "[]". The text ends with a
// line feed (more when a final "|+" block keeps several). Keys are written
// like Strings but never as blocks; a collection key, or a key too long for
// an implicit key, goes in the explicit "? key" / ": value" form.
// Traps: bytes of a String that are not UTF-8 have no YAML form and are
// written as U+FFFD. The writer recurses once per nesting level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc/node.h"

namespace zr::doc {

struct YamlLimits {
  size_t max_bytes = 16u << 20;     // input text
  uint32_t max_depth = 256;         // nested collections
  size_t max_nodes = 1u << 20;      // nodes in the tree, alias copies included
  // Scalar bytes that alias copies may add: this many times the text's size,
  // and never more than max_expansion_bytes. (Refusing a hostile text then
  // costs about as much as scanning it: the copies are made before.)
  size_t expansion_factor = 16;
  size_t max_expansion_bytes = 256u << 20;
};

Result<Node> parse_yaml(std::string_view text, const YamlLimits& limits = {});

// expansion_budget()
//
// The scalar bytes that alias copies may add to the tree of a text of
// `text_size` bytes; an alias past it is refused ("repetition limit
// exceeded").
size_t expansion_budget(size_t text_size, const YamlLimits& limits = {});

// too_large_error()
//
// The refusal of a document of `size` bytes over the limit: "document is
// too large ({size} bytes, the limit is {limit})".
std::string too_large_error(uint64_t size, size_t limit);

std::string write_yaml(const Node& root);

// write_inline_scalar()
//
// A scalar as write_yaml() puts it on a key's line: plain, a keyword, a
// number, or double-quoted (a text with line feeds too); an empty
// collection as "[]" or "{}".
std::string write_inline_scalar(const Node& scalar);

// write_double_quoted()
//
// `text` as a double-quoted scalar with the writer's escapes.
std::string write_double_quoted(std::string_view text);

}  // namespace zr::doc
