// File: procedure/schema/text_field.h
//
// The trimmed text fields of records: names, labels, units and the other
// display texts lose the White_Space at either end when read (tab, no-break
// space and ideographic space count, see core/unicode.h). An optional one
// that is then empty is absent. Texts a record keeps exactly as written
// (keys, commands, patterns) use serde::read_string directly.
//
// Pure functions, safe on any thread.
// Example:
//   {"unit", [&](const doc::Node& v) -> serde::DStatus { a.unit = TRY(read_trimmed_opt(c, v)); return {}; }},
//   serde::field("unit", &AggregationSpec::unit, trimmed_text),   // in a field table
#pragma once

#include <optional>
#include <string>

#include "doc/node.h"
#include "serde/decode.h"
#include "serde/fields.h"

namespace zr::procedure::schema {

// trimmed(): `text` without White_Space at either end.
std::string trimmed(std::string text);

// trimmed_or_absent(): trimmed; absent when nothing is left (or it was
// absent).
std::optional<std::string> trimmed_or_absent(std::optional<std::string> text);

// read_trimmed(): a text (serde::read_string), trimmed.
serde::DResult<std::string> read_trimmed(serde::Ctx& c, const doc::Node& node);

// read_trimmed_opt(): an optional text (serde::read_opt_string), trimmed;
// null and a text of only White_Space are absent.
serde::DResult<std::optional<std::string>> read_trimmed_opt(serde::Ctx& c, const doc::Node& node);

// trimmed_text: the field-table policy (serde/fields.h) of a trimmed text,
// plain or optional; written and exported as a text.
struct TrimmedTextPolicy : serde::TextPolicy {
  static serde::DResult<std::string> read(serde::Ctx& c, const doc::Node& n) { return read_trimmed(c, n); }
  static serde::DResult<std::optional<std::string>> read_opt(serde::Ctx& c, const doc::Node& n) {
    return read_trimmed_opt(c, n);
  }
};
inline constexpr TrimmedTextPolicy trimmed_text{};

}  // namespace zr::procedure::schema
