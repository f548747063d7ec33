// File: python/toml_edit.h
//
// A format-keeping editor for small TOML files such as pyproject.toml: it
// finds the byte spans of tables, keys and values with a lexer of its own
// and changes only the bytes of the value it sets (or inserts whole lines),
// so comments, key order, quoting and layout elsewhere stay as they were.
// Values are read with toml++ (`values()`), which also decides whether a
// text is TOML at all. Plain values, one owner, no threads.
//
// Example:
//   auto doc = TRY(toml_edit::Document::parse(text));
//   if (doc.form_of("project") == TableForm::Standard)
//     TRY(doc.set_value("project", "requires-python", toml_edit::quote_string(">=3.9")));
//   write(doc.text());
//
// Traps:
//   - Edits address keys by their decoded names, one level deep: a key
//     directly in the body of a `[table]` header. Dotted keys are seen (so a
//     clash is refused) but never edited.
//   - Every edit re-reads the result; an edit that would not give valid TOML
//     is refused and leaves the document as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "core/result.h"

namespace zr::python::toml_edit {

// read_toml()
//
// The plain reader: the values of a TOML text, or toml++'s description of
// the first fault with its line and column ("... (line 3, column 7)").
Result<toml::table> read_toml(std::string_view text);

// Span
//
// Bytes [begin, end) of the document's text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

// TableForm
//
// How a top-level key is defined.
enum class TableForm {
  Missing,   // not defined at all
  Standard,  // by a `[name]` header
  Inline,    // by `name = { ... }`
  Other,     // any other way: a plain value, `[[name]]`, only dotted keys
             // (`name.x = 1`) or only sub-table headers (`[name.x]`)
};

// quote_string()
//
// A TOML basic string holding `value`: `"` and `\` escaped, control
// characters as escapes, everything else as is.
std::string quote_string(std::string_view value);

// render_string_array()
//
// A one-line TOML array of basic strings: ["a", "b"].
std::string render_string_array(const std::vector<std::string>& items);

// Document
//
// One TOML text and the index of its statements. Move-only in spirit (copies
// are independent); not thread-safe.
class Document {
 public:
  // Document::parse()
  //
  // Error: read_toml()'s text for a text that is not TOML.
  static Result<Document> parse(std::string text);

  const std::string& text() const { return text_; }
  const toml::table& values() const { return values_; }

  TableForm form_of(std::string_view name) const;

  // Document::value_span()
  //
  // The span of `key`'s value in the body of the `[table]` header; none when
  // there is no such header or key.
  std::optional<Span> value_span(std::string_view table, std::string_view key) const;

  // Document::set_value()
  //
  // Sets `key` in the body of the `[table]` header to `value_toml` (a TOML
  // value as text, e.g. quote_string(...)): an existing value's bytes are
  // replaced where they stand; a missing key gets the line
  // `key = value` after the table's last key/value line (or after the header
  // when the body has none). REQUIRES: form_of(table) == Standard.
  Status<> set_value(std::string_view table, std::string_view key, std::string_view value_toml);

  // Document::append_table()
  //
  // Adds a `[name]` section with the given key/value lines at the end of the
  // text, after one blank line when the text has content.
  // REQUIRES: form_of(name) == Missing.
  Status<> append_table(std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries);

  // Statement
  //
  // One line-level item of the text: a header or a key/value pair.
  struct Statement {
    enum class Kind { Table, ArrayTable, KeyValue } kind;
    std::vector<std::string> key;  // decoded; relative to the table for a key/value pair
    Span whole;                    // from its first byte to the end of its line, line end included
    Span value;                    // key/value pairs only
  };

 private:
  Document() = default;
  Status<> replace(std::string next);
  const Statement* find_header(std::string_view name) const;

  std::string text_;
  toml::table values_;
  std::vector<Statement> statements_;
};

}  // namespace zr::python::toml_edit
