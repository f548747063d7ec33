/*
 * Gathers failed field rules in a tree shaped like the checked record and turns that tree into
 * text, paths or lookups. The check functions measure a value and add a FieldRuleError only when
 * it fails, while check_field() chooses among them from a FieldRule. Reports of nested records and
 * list entries hang whole under their field and know nothing of their parents. Full paths are
 * therefore built only while walking down, in append_text() and collect_paths(), and find() takes
 * such a path apart again.
 */
#include "procedure/schema/field_rules.h"

#include <fmt/format.h>

#include "core/unicode.h"
#include "doc/json.h"
#include "python/identifier.h"
#include "serde/decode.h"

namespace zr::procedure::schema {
namespace {

// Declared ahead because the two functions call each other: a map's values may themselves be maps.
void append_value(std::string& out, const doc::Node& v);

// Serves both map values and the parameters of a failure. A single parameter `min` of 1 comes out
// as `{"min": Number(1)}`.
void append_entries(std::string& out, const std::vector<doc::MapEntry>& entries) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) out += ", ";
    first = false;
    out += serde::debug_quoted(k.text);
    out += ": ";
    append_value(out, v);
  }
  out += '}';
}

// Wraps a value in the name of its kind, so the number 1 reads `Number(1)` and the text 1 reads
// `String("1")`.
void append_value(std::string& out, const doc::Node& v) {
  switch (v.kind) {
    case doc::Kind::Null: out += "Null"; return;
    case doc::Kind::Bool: out += v.b ? "Bool(true)" : "Bool(false)"; return;
    case doc::Kind::UInt:
    case doc::Kind::Int:
    case doc::Kind::Float:
      out += "Number(";
      doc::append_json(out, v);
      out += ')';
      return;
    case doc::Kind::String:
      out += "String(";
      out += serde::debug_quoted(v.text);
      out += ')';
      return;
    case doc::Kind::Seq: {
      out += "Array [";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        append_value(out, v.items[i]);
      }
      out += ']';
      return;
    }
    case doc::Kind::Map:
      out += "Object ";
      append_entries(out, v.entries);
      return;
  }
}

FieldRuleError length_error(std::optional<uint64_t> min, std::optional<uint64_t> max, doc::Node value) {
  FieldRuleError e{"length", std::nullopt, {}};
  // A bound that was not given is left out instead of written as null, so a rule with only a
  // maximum shows `max` and `value`.
  if (min) e.params.emplace_back("min", doc::Node::u64(*min));
  if (max) e.params.emplace_back("max", doc::Node::u64(*max));
  e.params.emplace_back("value", std::move(value));
  return e;
}

// Bounds are inclusive and an absent one cannot fail. With 1 and 50, the counts 1 and 50 are
// inside, 0 and 51 outside.
bool outside(uint64_t n, std::optional<uint64_t> min, std::optional<uint64_t> max) {
  return (min && n < *min) || (max && n > *max);
}

}  // namespace

// Finds the field or appends it, which keeps fields in the order of their first report. The
// reference points into `fields_`, so it must not be kept across a call that may append another
// field.
FieldRuleErrors::FieldEntry& FieldRuleErrors::entry(std::string_view field) {
  for (auto& f : fields_)
    if (f.name == field) return f;
  fields_.push_back(FieldEntry{std::string(field), {}, {}, {}});
  return fields_.back();
}

void FieldRuleErrors::add(std::string_view field, FieldRuleError error) {
  entry(field).own.push_back(std::move(error));
}

void FieldRuleErrors::add_nested(std::string_view field, FieldRuleErrors nested) {
  // Must come before entry(), which would create the field and make empty() false for a record
  // that passed.
  if (nested.empty()) return;
  auto& e = entry(field);
  // A second report for the same field replaces the first; the two are not merged.
  e.nested.clear();
  e.nested.push_back(std::move(nested));
}

void FieldRuleErrors::add_list_entry(std::string_view field, size_t index, FieldRuleErrors item) {
  // Skipping an empty report here keeps a passing list entry from creating its field, as in
  // add_nested().
  if (item.empty()) return;
  entry(field).list.push_back(ListItem{index, std::move(item)});
}

std::string failure_text(const FieldRuleError& error) {
  // A message stands in for the whole generated text, so code and parameters do not appear beside
  // it.
  if (error.message) return *error.message;
  std::string out = "Validation error: ";
  out += error.code;
  out += " [";
  std::vector<doc::MapEntry> entries;
  entries.reserve(error.params.size());
  for (const auto& [name, value] : error.params) entries.push_back(doc::MapEntry{doc::Node::string(name), value});
  append_entries(out, entries);
  out += ']';
  return out;
}

void FieldRuleErrors::append_text(std::string& out, const std::string& path) const {
  // `path` is the prefix of this report's fields ("" at the top level).
  bool top = path.empty();
  bool first = true;
  for (const auto& f : fields_) {
    // Only the top-level call has an empty path, so deeper calls add no line feed. The separator
    // goes before the second and later fields, leaving none at the end.
    if (top && !first) out += '\n';
    first = false;
    // Extends the prefix by one step: `execution` and `slots` give `execution.slots`, and entry 1
    // of that list passes on `execution.slots[1]`.
    std::string p = top ? f.name : path + "." + f.name;
    if (!f.own.empty()) {
      out += p;
      out += ": ";
      for (size_t i = 0; i < f.own.size(); ++i) {
        if (i) out += ", ";
        out += failure_text(f.own[i]);
      }
    }
    for (const auto& n : f.nested) n.append_text(out, p);
    for (const auto& item : f.list) item.errors.append_text(out, fmt::format("{}[{}]", p, item.index));
  }
}

std::string FieldRuleErrors::to_text() const {
  std::string out;
  append_text(out, "");
  return out;
}

// Walks in the same order as append_text(), so paths and text agree. A field that only holds
// nested reports contributes no path of its own.
void FieldRuleErrors::collect_paths(const std::string& prefix, std::vector<std::string>& out) const {
  for (const auto& f : fields_) {
    std::string p = prefix.empty() ? f.name : prefix + "." + f.name;
    if (!f.own.empty()) out.push_back(p);
    for (const auto& n : f.nested) n.collect_paths(p, out);
    for (const auto& item : f.list) item.errors.collect_paths(fmt::format("{}[{}]", p, item.index), out);
  }
}

std::vector<std::string> FieldRuleErrors::paths() const {
  std::vector<std::string> out;
  collect_paths("", out);
  return out;
}

const std::vector<FieldRuleError>* FieldRuleErrors::find(std::string_view path) const {
  // Split off the first field name, then an optional "[i]".
  size_t end = path.find_first_of(".[");
  // For `slots[1].key`, `end` is 5 and the name is `slots`; below, `close` is 7, the index is 1,
  // and the search goes on in that entry with `key`.
  std::string_view name = path.substr(0, end);
  for (const auto& f : fields_) {
    if (f.name != name) continue;
    if (end == std::string_view::npos) return f.own.empty() ? nullptr : &f.own;
    if (path[end] == '.') {
      for (const auto& n : f.nested)
        if (auto r = n.find(path.substr(end + 1))) return r;
      return nullptr;
    }
    size_t close = path.find(']', end);
    // An entry holds a report and no failures of its own, so a path ending at `]` finds nothing.
    // The size test also keeps the read of the next character in bounds.
    if (close == std::string_view::npos || close + 1 >= path.size() || path[close + 1] != '.') return nullptr;
    size_t index = std::stoul(std::string(path.substr(end + 1, close - end - 1)));
    for (const auto& item : f.list)
      if (item.index == index) return item.errors.find(path.substr(close + 2));
    return nullptr;
  }
  return nullptr;
}

void check_length(FieldRuleErrors& errors, std::string_view field, std::string_view text,
                  std::optional<uint64_t> min, std::optional<uint64_t> max) {
  if (outside(unicode::char_count(text), min, max))
    errors.add(field, length_error(min, max, doc::Node::string(std::string(text))));
}

void check_list_length(FieldRuleErrors& errors, std::string_view field,
                       const std::vector<std::string>& list, std::optional<uint64_t> min,
                       std::optional<uint64_t> max) {
  // Returning first avoids copying the list into a node when it passes.
  if (!outside(list.size(), min, max)) return;
  doc::Node value = doc::Node::seq();
  for (const auto& s : list) value.push(doc::Node::string(s));
  errors.add(field, length_error(min, max, std::move(value)));
}

void check_range(FieldRuleErrors& errors, std::string_view field, uint64_t value, uint64_t min,
                 uint64_t max) {
  // Both ends pass. On failure both bounds are reported, since neither is optional here.
  if (value >= min && value <= max) return;
  FieldRuleError e{"range", std::nullopt, {}};
  e.params.emplace_back("min", doc::Node::u64(min));
  e.params.emplace_back("max", doc::Node::u64(max));
  e.params.emplace_back("value", doc::Node::u64(value));
  errors.add(field, std::move(e));
}

void check_identifier(FieldRuleErrors& errors, std::string_view field, std::string_view text) {
  if (python::identifier::is_valid_python_identifier(text)) return;
  FieldRuleError e{"invalid_python_identifier", std::nullopt, {}};
  e.params.emplace_back("value", doc::Node::string(std::string(text)));
  errors.add(field, std::move(e));
}

}  // namespace zr::procedure::schema

namespace zr::procedure::schema {

// The two rules run independently, so one text can collect two failures, with length first.
void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule,
                 std::string_view text) {
  if (rule.min_length || rule.max_length) check_length(errors, field, text, rule.min_length, rule.max_length);
  if (rule.identifier) check_identifier(errors, field, text);
}

void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule,
                 const std::vector<std::string>& list) {
  if (rule.min_length || rule.max_length) check_list_length(errors, field, list, rule.min_length, rule.max_length);
}

// With only one bound set, the other becomes the end of the uint64_t range, and that filled-in
// number also shows in the report.
void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule, uint64_t value) {
  if (rule.min_value || rule.max_value)
    check_range(errors, field, value, rule.min_value.value_or(0), rule.max_value.value_or(UINT64_MAX));
}

}  // namespace zr::procedure::schema
