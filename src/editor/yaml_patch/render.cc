/*
 * Turns document nodes into YAML text that can be spliced into an existing document. Block entries
 * and items are wrapped in a one-element collection, laid out by the YAML writer, requoted to the
 * document's flavor and only then shifted to their column. Inline scalars and flow collections are
 * composed directly, with the writer supplying double-quoted text. The flavor is passed in to each
 * renderer, so no state is kept between calls.
 */
#include "editor/yaml_patch/render.h"

#include <algorithm>
#include <vector>

#include "doc/scalar.h"
#include "doc/yaml.h"
#include "editor/yaml_patch/lines.h"

namespace zr::editor::yaml_patch {
namespace {

using doc::Kind;
using doc::Node;
using doc::Style;

// Adds to the caller's counters, which must start at zero; map keys count as well as values.
void count_quotes(const Node& n, size_t& single, size_t& dbl) {
  if (n.style == Style::SingleQuoted) ++single;
  if (n.style == Style::DoubleQuoted) ++dbl;
  for (const Node& item : n.items) count_quotes(item, single, dbl);
  for (const auto& [key, value] : n.entries) {
    count_quotes(key, single, dbl);
    count_quotes(value, single, dbl);
  }
}

// A text that a single-quoted scalar on one line reproduces: printable
// ASCII or UTF-8 beyond it, no line break, tab or other control character.
bool fits_single_quotes(std::string_view text) {
  // Plain char may be signed: without the cast, the UTF-8 byte 0xC3 would be -61 and pass for a
  // control character.
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// The writer's double-quoted texts turned single-quoted where the flavor
// asks for it and the single-quoted form holds the same text.
std::string with_flavor(std::string text, Flavor flavor) {
  if (!flavor.single_quotes) return text;
  auto parsed = doc::parse_yaml(text);
  if (!parsed) return text;  // the writer's own output always parses
  std::vector<const Node*> quoted;
  std::vector<const Node*> todo{&*parsed};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n->style == Style::DoubleQuoted && fits_single_quotes(n->text)) quoted.push_back(n);
    for (const Node& item : n->items) todo.push_back(&item);
    for (const auto& [key, value] : n->entries) todo.push_back(&key), todo.push_back(&value);
  }
  // Replacing from the end backwards keeps the remaining offsets valid, since a replacement can
  // change the length: it's takes 6 characters double-quoted and 7 single-quoted.
  std::sort(quoted.begin(), quoted.end(), [](const Node* x, const Node* y) { return x->begin > y->begin; });
  for (const Node* n : quoted) text.replace(n->begin, n->end - n->begin, single_quoted(n->text));
  return text;
}

bool has_flow_indicator(std::string_view text) { return text.find_first_of(",[]{}") != std::string_view::npos; }

// Drops the first `column` spaces: the first line goes where the old text
// had its key or dash.
std::string placed(const std::string& written, size_t column, Flavor flavor) {
  // At column 2, a second line that the writer indented by two spaces ends up with four, while the
  // first line loses the two it was given.
  return indented(with_flavor(written, flavor), column).substr(column);
}

}  // namespace

Flavor flavor_of(const Node& document) {
  size_t single = 0, dbl = 0;
  count_quotes(document, single, dbl);
  // A tie, including a document without quotes, keeps double quotes.
  return Flavor{single > dbl};
}

std::optional<std::string> inline_scalar(const Node& value, Style style, Flavor flavor) {
  // The old quoting applies to strings only: 10 replacing a quoted scalar stays 10, since quotes
  // would make it a string.
  if (value.kind != Kind::String) return doc::write_inline_scalar(value);
  const std::string& text = value.text;
  switch (style) {
    case Style::Plain:
      if (doc::can_write_plain(text)) return text;
      if (text.find('\n') != std::string::npos) return std::nullopt;
      // Single quotes have no escapes, so a text with a tab is double-quoted even in a
      // single-quoting document.
      return flavor.single_quotes && fits_single_quotes(text) ? single_quoted(text) : doc::write_double_quoted(text);
    case Style::SingleQuoted:
      if (!fits_single_quotes(text)) return std::nullopt;
      return single_quoted(text);
    case Style::DoubleQuoted:
      return doc::write_double_quoted(text);
    default:
      return std::nullopt;
  }
}

std::string render_entry(std::string_view key, const Node& value, size_t column, Flavor flavor) {
  Node map = Node::map();
  map.add(key, value);
  return placed(doc::write_yaml(map), column, flavor);
}

std::string render_item(const Node& value, size_t column, Flavor flavor) {
  Node seq = Node::seq();
  seq.push(value);
  return placed(doc::write_yaml(seq), column, flavor);
}

std::string render_value(const Node& value, size_t column, Flavor flavor) {
  // The placeholder key and its colon are the two characters cut off.
  return render_entry("k", value, column, flavor).substr(2);
}

std::string render_flow(const Node& value, Flavor flavor) {
  if (value.kind == Kind::Seq) {
    std::string out = "[";
    for (const Node& item : value.items) {
      if (out.size() > 1) out += ", ";
      out += render_flow(item, flavor);
    }
    return out + "]";
  }
  if (value.kind == Kind::Map) {
    std::string out = "{";
    for (const auto& [key, item] : value.entries) {
      if (out.size() > 1) out += ", ";
      out += render_flow(key, flavor) + ": " + render_flow(item, flavor);
    }
    return out + "}";
  }
  // Being writable as plain is not enough inside brackets: unquoted, "a, b" would read as two
  // items.
  if (value.kind == Kind::String && (!doc::can_write_plain(value.text) || has_flow_indicator(value.text))) {
    return flavor.single_quotes && fits_single_quotes(value.text) ? single_quoted(value.text)
                                                                   : doc::write_double_quoted(value.text);
  }
  return doc::write_inline_scalar(value);
}

}  // namespace zr::editor::yaml_patch
