// File: procedure/schema/validator.h
//
// The checks and summaries of a measurement: ValidatorSpec (an operator, the
// expected value and the verdict) and AggregationSpec (a named summary with
// its value, unit and validators). One shape serves the procedure file, the
// model and the JSON form; the measurement evaluation copies the declared
// records into each measured result and writes their outcomes, and measured
// results carry them into events and reports.
//
// Every record is a plain value: copies are deep and share nothing. Reading
// uses the strict decoder (YAML and JSON, Ctx says which); writing builds a
// doc::Node tree (to_yaml_node, or to_json: the same tree with non-finite
// floats as null) or streams into a doc::JsonWriter (write_json), all from
// one emitter so they never differ.
//
// Example:
//   serde::Ctx c(doc::Format::Yaml);
//   ValidatorSpec v = TRY(ValidatorSpec::read(c, node));
//   doc::JsonWriter w;
//   v.write_json(w);
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contract/described.h"
#include "doc/json.h"
#include "doc/node.h"
#include "serde/decode.h"
#include "serde/tree_writer.h"

namespace zr::procedure::schema {

// JsonValue
//
// One JSON datum held as a doc::Node with JSON kinds only: numbers keep the
// form read (UInt, Int, Float), a Float is always finite (non-finite numbers
// become Null when read), map keys are unique texts. Compared deeply,
// ignoring source positions.
struct JsonValue {
  doc::Node node;
  bool operator==(const JsonValue& other) const;
};

// JsonObject
//
// An object of JSON values, keys unique and in ascending byte order (the
// order in which it is read and written).
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// ValidatorOutcome
//
// The verdict of a validator or an aggregation. UNSET means still to be
// judged; PASS and FAIL in a procedure file are presets the evaluation keeps.
enum class ValidatorOutcome : uint8_t { Pass, Fail, Unset };

constexpr std::array<std::string_view, 3> kValidatorOutcomeNames = {"PASS", "FAIL", "UNSET"};

std::string_view to_string(ValidatorOutcome outcome);

// ValidatorExpectedValue
//
// The value a measured value is compared with; written without a tag, its
// kind follows from the shape. The variant's alternatives are in Kind order.
// Numbers are doubles (an integer 5 is held as 5.0), except inside the JSON
// values of MixedArray and Object, which keep their integer form.
struct ValidatorExpectedValue {
  enum class Kind : uint8_t { Null, Boolean, Number, String, NumberArray, StringArray, MixedArray, Object };
  std::variant<std::monostate, bool, double, std::string, std::vector<double>,
               std::vector<std::string>, std::vector<JsonValue>, JsonObject>
      value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const ValidatorExpectedValue&) const = default;

  // ValidatorExpectedValue::read()
  //
  // Tries the kinds in Kind order on the whole value; none fitting fails
  // with "data did not match any variant of untagged enum
  // ValidatorExpectedValue". A null value gives Null (record readers treat
  // a null `expected_value` as absent before calling this).
  static serde::DResult<ValidatorExpectedValue> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

// ValidatorSpec
//
// One check on a measured value. Every key is optional; `operator` and
// `expression` are kept exactly as written. No field rules.
struct ValidatorSpec {
  std::optional<ValidatorOutcome> outcome;
  std::optional<std::string> operator_;  // key `operator`
  std::optional<ValidatorExpectedValue> expected_value;
  std::optional<std::string> expression;

  bool operator==(const ValidatorSpec&) const = default;

  // ValidatorSpec::read()
  //
  // Reads one mapping/object ("struct ValidatorSpec"); in YAML an empty list
  // item is a validator with no keys.
  static serde::DResult<ValidatorSpec> read(serde::Ctx& c, const doc::Node& n);
  // The written form (YAML and JSON alike): present keys only; "{}" when none.
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

// AggregationValue
//
// The value of an aggregation, written without a tag; tried in Kind order
// when read. A list fits none of the kinds.
struct AggregationValue {
  enum class Kind : uint8_t { Number, String, Boolean, Object };
  std::variant<double, std::string, bool, JsonObject> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const AggregationValue&) const = default;

  // Fails with "data did not match any variant of untagged enum
  // AggregationValue" when no kind fits.
  static serde::DResult<AggregationValue> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

// AggregationSpec
//
// A named summary of a measurement. `type` is required and kept exactly as
// written (the evaluation matches declared and reported aggregations by it);
// `unit` is trimmed and absent when empty. No field rules.
struct AggregationSpec {
  std::string type;
  std::optional<ValidatorOutcome> outcome;
  std::optional<AggregationValue> value;
  std::optional<std::string> unit;
  std::optional<std::vector<ValidatorSpec>> validators;

  bool operator==(const AggregationSpec&) const = default;

  // Reads one mapping/object ("struct AggregationSpec"); without `type`:
  // "missing field `type`".
  static serde::DResult<AggregationSpec> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

namespace detail {

// The tree writer of serde/tree_writer.h, by its older name here.
using serde::TreeWriter;

// emit_opt_text()
//
// For the emitters of either writer: `key` and the text when the text is
// present, nothing when it is absent.
template <class W>
void emit_opt_text(W& w, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;
  w.key(key);
  w.string(*text);
}

}  // namespace detail

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const ValidatorOutcome*);
const contract::TypeDesc& describe(const ValidatorExpectedValue*);
const contract::TypeDesc& describe(const ValidatorSpec*);
const contract::TypeDesc& describe(const AggregationValue*);
const contract::TypeDesc& describe(const AggregationSpec*);

}  // namespace zr::procedure::schema
