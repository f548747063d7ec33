// Helpers of the reader and writer tests: document text to a doc::Node tree,
// records read from YAML or JSON text in a fresh context, the user's text of
// a read error, the texts records write, and the texts of field-rule
// failures as reports write them. Header-only; each call stands alone.
//
// Example:
//   auto v = test::read_yaml<ValidatorSpec>("operator: '<'");
//   EXPECT_EQ(test::error_text(v), "(no error)");
//   EXPECT_EQ(test::json_text(*v), R"({"operator":"<"})");
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "doc/json.h"
#include "doc/node.h"
#include "doc/yaml.h"
#include "serde/decode.h"

namespace zr::test {

// parse()
//
// The tree of `text` read as `format`. A text that does not parse fails the
// test (naming the text and the reader's message) and gives a null node.
inline doc::Node parse(doc::Format format, std::string_view text) {
  auto node = format == doc::Format::Yaml ? doc::parse_yaml(text) : doc::parse_json(text);
  EXPECT_TRUE(node.has_value()) << text << ": " << node.error();
  return node ? std::move(*node) : doc::Node{};
}

inline doc::Node yaml(std::string_view text) { return parse(doc::Format::Yaml, text); }
inline doc::Node json(std::string_view text) { return parse(doc::Format::Json, text); }

// read_with()
//
// `text` parsed as `format` and read by `reader` (a record or value reader,
// `DResult<T>(serde::Ctx&, const doc::Node&)`) in a fresh context; gives
// what the reader gives.
template <class F>
auto read_with(doc::Format format, std::string_view text, F&& reader) {
  serde::Ctx c(format);
  return reader(c, parse(format, text));
}

// read<T>(), read_yaml<T>(), read_json<T>()
//
// The same with T::read.
template <class T>
serde::DResult<T> read(doc::Format format, std::string_view text) {
  return read_with(format, text, T::read);
}
template <class T>
serde::DResult<T> read_yaml(std::string_view text) { return read<T>(doc::Format::Yaml, text); }
template <class T>
serde::DResult<T> read_json(std::string_view text) { return read<T>(doc::Format::Json, text); }

// error_text()
//
// The user's text of a failed read (DecodeError::to_string()), or
// "(no error)" when it read.
template <class T>
std::string error_text(const serde::DResult<T>& r) {
  return r ? std::string("(no error)") : r.error().to_string();
}

// json_text()
//
// A record streamed by its write_json(), compact or indented.
template <class T>
std::string json_text(const T& record, bool pretty = false) {
  doc::JsonWriter w(pretty);
  record.write_json(w);
  return std::move(w).take();
}

// yaml_text()
//
// A record's YAML writing form (to_yaml_node()) written as YAML text; for a
// model, pass its file shape: yaml_text(m.to_yaml()).
template <class T>
std::string yaml_text(const T& record) { return doc::write_yaml(record.to_yaml_node()); }

// repeat()
//
// `unit` written `n` times.
inline std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Field-rule failure texts as FieldRuleErrors writes them. The value texts
// are not escaped: for test values without quotes or backslashes.
//
// string_value("ab")                    String("ab")
// length_failure(1, 100, value)         Validation error: length [{"min": Number(1), "max": Number(100), "value": <value>}]
// range_failure(1, 10, 0)               Validation error: range [{"min": Number(1), "max": Number(10), "value": Number(0)}]
// identifier_failure("1a")              Validation error: invalid_python_identifier [{"value": String("1a")}]
inline std::string string_value(std::string_view s) { return "String(\"" + std::string(s) + "\")"; }

// `value` is the value's text as written: string_value(...), "Array [...]".
inline std::string length_failure(std::optional<uint64_t> min, uint64_t max, std::string_view value) {
  std::string out = "Validation error: length [{";
  if (min) out += "\"min\": Number(" + std::to_string(*min) + "), ";
  return out + "\"max\": Number(" + std::to_string(max) + "), \"value\": " + std::string(value) + "}]";
}

inline std::string range_failure(uint64_t min, uint64_t max, uint64_t value) {
  return "Validation error: range [{\"min\": Number(" + std::to_string(min) + "), \"max\": Number(" +
         std::to_string(max) + "), \"value\": Number(" + std::to_string(value) + ")}]";
}

inline std::string identifier_failure(std::string_view s) {
  return "Validation error: invalid_python_identifier [{\"value\": " + string_value(s) + "}]";
}

}  // namespace zr::test
