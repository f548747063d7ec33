// File: procedure/schema/field_rules.h
//
// FieldRuleErrors: the report of a procedure's field rules, kept by field
// path. Each field holds its own failures, the report of a nested record, or
// the reports of failing list entries by index (ascending). Fields keep the
// order in which they were first reported. Fields, records and lists that
// pass add nothing, so an empty report means every rule held.
//
// Example:
//   FieldRuleErrors e;
//   check_length(e, "name", name, 1, 100);
//   e.add_nested("execution", execution.validate());
//   if (!e.empty()) return "Validation failed: " + e.to_text();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "doc/node.h"
#include "serde/fields.h"

namespace zr::procedure::schema {

// FieldRuleError
//
// One failed rule: a code ("length", "range", ...), an optional message,
// and named parameters in the order added.
struct FieldRuleError {
  std::string code;
  std::optional<std::string> message;
  std::vector<std::pair<std::string, doc::Node>> params;
};

class FieldRuleErrors {
 public:
  void add(std::string_view field, FieldRuleError error);
  // Ignored when `nested` is empty.
  void add_nested(std::string_view field, FieldRuleErrors nested);
  // Ignored when `entry` is empty. REQUIRES: indexes added in ascending order.
  void add_list_entry(std::string_view field, size_t index, FieldRuleErrors entry);

  bool empty() const { return fields_.empty(); }

  // to_text()
  //
  // The report as users read it after "Validation failed: ": one text per
  // top-level field, joined by line feeds. A field's own failures read
  // "{path}: {failure}, {failure}"; the texts of a nested record's or a
  // list's fields follow each other with nothing between them.
  std::string to_text() const;

  // find()
  //
  // The own failures at a path such as "setup[2].measurements[1].name", or
  // nullptr. For tests and diagnostics.
  const std::vector<FieldRuleError>* find(std::string_view path) const;
  // Every path that holds own failures, in report order.
  std::vector<std::string> paths() const;

 private:
  struct ListItem;
  struct FieldEntry;
  FieldEntry& entry(std::string_view field);
  void append_text(std::string& out, const std::string& path) const;
  void collect_paths(const std::string& prefix, std::vector<std::string>& out) const;
  std::vector<FieldEntry> fields_;
};

struct FieldRuleErrors::ListItem {
  size_t index;
  FieldRuleErrors errors;
};

struct FieldRuleErrors::FieldEntry {
  std::string name;
  std::vector<FieldRuleError> own;
  std::vector<FieldRuleErrors> nested;  // zero or one
  std::vector<ListItem> list;
};

// failure_text()
//
// A failure as the report writes it: its message, else
// "Validation error: {code} [{params}]".
std::string failure_text(const FieldRuleError& error);

// Common rules. Lengths count Unicode scalar values (texts) or entries
// (lists); parameters are `min` (when given), `max` (when given), `value`.
void check_length(FieldRuleErrors& errors, std::string_view field, std::string_view text,
                  std::optional<uint64_t> min, std::optional<uint64_t> max);
void check_list_length(FieldRuleErrors& errors, std::string_view field,
                       const std::vector<std::string>& list, std::optional<uint64_t> min,
                       std::optional<uint64_t> max);
// "range" with `min`, `max`, `value`.
void check_range(FieldRuleErrors& errors, std::string_view field, uint64_t value, uint64_t min,
                 uint64_t max);
// "invalid_python_identifier" with `value`.
void check_identifier(FieldRuleErrors& errors, std::string_view field, std::string_view text);


// check_field(): one value by its rule; the overloads for the kinds of
// member the tables hold.
void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule,
                 std::string_view text);
inline void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule,
                        const std::string& text) {
  check_field(errors, field, rule, std::string_view(text));
}
void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule,
                 const std::vector<std::string>& list);
void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule, uint64_t value);
template <class T>
void check_field(FieldRuleErrors& errors, std::string_view field, const serde::FieldRule& rule, const T& value) {
  if constexpr (serde::detail::is_optional<T>::value) {
    if (value) check_field(errors, field, rule, *value);
  } else if constexpr (requires { value.begin(); value.size(); value.front().validate(); }) {
    if (rule.nested)
      for (size_t i = 0; i < value.size(); ++i) errors.add_list_entry(field, i, value[i].validate());
  } else if constexpr (requires { value.validate(); }) {
    if (rule.nested) errors.add_nested(field, value.validate());
  }
}


// check_policy_rule(): a policy's own rule of a value (see check_fields),
// applied to a set optional's value; an absent one passes.
template <class P, class T>
void check_policy_rule(FieldRuleErrors& errors, std::string_view field, const T& value) {
  if constexpr (serde::detail::is_optional<T>::value) {
    if (value) P::check(errors, field, *value);
  } else {
    P::check(errors, field, value);
  }
}

// check_fields()
//
// The rules a field table states (serde/fields.h), in table order: the
// length of each text (an absent optional one passes) or list of texts,
// the identifier rule, the range of a u64, and for entries marked nested()
// the validate() of the record or of each list entry, reported under the
// field's key; then the rule of the field's policy where it has one of its
// own, `static void check(FieldRuleErrors&, std::string_view field, const
// V&)` (a rule over a whole list).
template <class R, class Table>
FieldRuleErrors check_fields(const R& record, const Table& table) {
  FieldRuleErrors e;
  serde::for_each_field(record, table, [&e](const auto& f, const auto& value) {
    using P = typename std::remove_cvref_t<decltype(f)>::policy_type;
    check_field(e, f.key, f.rule, value);
    if constexpr (requires(const typename P::value_type& v) { P::check(e, f.key, v); })
      check_policy_rule<P>(e, f.key, value);
  });
  return e;
}

}  // namespace zr::procedure::schema
