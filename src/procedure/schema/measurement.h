// File: procedure/schema/measurement.h
//
// The measurements a phase declares and the axes of multi-dimensional
// values:
//   MeasurementSpecYaml  the file shape of one `measurements` entry (also
//                        the JSON the front end sends back);
//   MeasurementSpec      the model: `key` always set (derived from `name`
//                        when the file has none);
//   AxisSpec / AxisData  one axis, the same record in the file, the model and
//                        measured values;
//   MultiDimensionalSpec a measured multi-dimensional value (x axis, y
//                        series, title), reported by phase code.
//
// All are plain values (deep copies). Axis data is held as flat vectors and
// streamed by write_json without building a tree, so large measured axes
// stay cheap. Every axis writer fills in the derived legend and key
// (get_legend, effective_key).
//
// Example:
//   serde::Ctx c(doc::Format::Yaml);
//   MeasurementSpec m = MeasurementSpec::from(TRY(MeasurementSpecYaml::read(c, node)));
//   FieldRuleErrors e = m.validate();
//   doc::Node saved = m.to_yaml().to_yaml_node();
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contract/described.h"
#include "doc/json.h"
#include "doc/node.h"
#include "procedure/schema/field_rules.h"
#include "procedure/schema/validator.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// AxisData
//
// The values of one axis, written as a plain list without a tag. Reading
// tries a list of numbers (integers become doubles; the empty list is
// Numeric), then a list of texts; anything else fails with "data did not
// match any variant of untagged enum AxisData".
struct AxisData {
  enum class Kind : uint8_t { Numeric, String };
  std::variant<std::vector<double>, std::vector<std::string>> values;

  Kind kind() const { return static_cast<Kind>(values.index()); }
  bool operator==(const AxisData&) const = default;

  static serde::DResult<AxisData> read(serde::Ctx& c, const doc::Node& n);
};

// AxisSpec
//
// One axis: declared on a measurement (a template for the measured axis) or
// reported inside a MultiDimensionalSpec. Every key is optional; texts are
// trimmed and absent when empty. Note the key order: `aggregations` before
// `validators`. No field rules.
struct AxisSpec {
  std::optional<AxisData> data;
  std::optional<std::string> unit;
  std::optional<std::string> legend;
  std::optional<std::string> key;
  std::optional<std::vector<AggregationSpec>> aggregations;
  std::optional<std::vector<ValidatorSpec>> validators;
  std::optional<std::string> description;

  bool operator==(const AxisSpec&) const = default;

  // Reads one mapping/object ("struct AxisSpec"); an empty one is valid.
  static serde::DResult<AxisSpec> read(serde::Ctx& c, const doc::Node& n);

  // AxisSpec::get_legend()
  //
  // The legend to show: a non-empty `legend`; else, from a non-empty `key`,
  // its "_"-separated pieces with the first character of each upper-cased
  // (full mapping) joined by spaces ("voltage_out" -> "Voltage Out", "___"
  // -> ""); else nothing.
  std::optional<std::string> get_legend() const;

  // AxisSpec::effective_key()
  //
  // The key to use: a non-empty `key` as stored; else the Python identifier
  // of the stored `legend` when that is not empty ("Voltage (V)" ->
  // "voltage_v"); else nothing.
  std::optional<std::string> effective_key() const;

  // The written form, the same for YAML and JSON: `legend` and `key` are
  // the get_legend() and effective_key() results.
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

// MultiDimensionalSpec
//
// A measured multi-dimensional value. `x_axis` and `y_axis` are required
// ("missing field `x_axis`" first); `title` is trimmed, absent when empty.
struct MultiDimensionalSpec {
  AxisSpec x_axis;
  std::vector<AxisSpec> y_axis;
  std::optional<std::string> title;

  bool operator==(const MultiDimensionalSpec&) const = default;

  static serde::DResult<MultiDimensionalSpec> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

// MeasurementSpecMembers
//
// The members both shapes of a declared measurement share, in their written
// order. `Key` is the type of `key`: optional in the file shape, a text in
// the model.
template <class Key>
struct MeasurementSpecMembers {
  Key key;
  std::string name;
  std::optional<std::string> unit;
  std::optional<std::vector<ValidatorSpec>> validators;
  std::optional<std::vector<AggregationSpec>> aggregations;
  std::optional<std::string> description;
  std::optional<std::string> title;
  std::optional<AxisSpec> x_axis;
  std::optional<std::vector<AxisSpec>> y_axis;

  bool operator==(const MeasurementSpecMembers&) const = default;
};

// MeasurementSpecYaml
//
// One `measurements` entry as the file (or the front end's JSON) holds it.
// `key` is kept exactly as written (an empty text is a present key);
// `name` is required and trimmed; `unit`, `description`, `title` are
// trimmed and absent when empty; empty lists stay present.
struct MeasurementSpecYaml : MeasurementSpecMembers<std::optional<std::string>> {
  bool operator==(const MeasurementSpecYaml&) const = default;

  // Reads one mapping/object ("struct MeasurementSpecYaml").
  static serde::DResult<MeasurementSpecYaml> read(serde::Ctx& c, const doc::Node& n);
  // `key` only when present, `name` always, the rest when present.
  doc::Node to_yaml_node() const;
};

// MeasurementSpec
//
// The model of one declared measurement. `key` is always set but may be
// empty or invalid until validate() runs. Multi-dimensional by declaring
// `x_axis` or `y_axis`; nothing ties `title` and the axes together.
struct MeasurementSpec : MeasurementSpecMembers<std::string> {
  bool operator==(const MeasurementSpec&) const = default;

  // MeasurementSpec::from()
  //
  // Trims `name`; keeps a given key unchanged, else derives it with
  // to_python_identifier(name). Everything else moves over as read. Never
  // fails, logs nothing.
  static MeasurementSpec from(MeasurementSpecYaml y);

  // MeasurementSpec::to_yaml()
  //
  // Back to the file shape: `key` is left out only when it equals the key
  // derived from `name` byte for byte.
  MeasurementSpecYaml to_yaml() const;

  static serde::DResult<MeasurementSpec> read_json(serde::Ctx& c, const doc::Node& n);
  // `key` and `name` always, the rest when present.
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;

  // MeasurementSpec::validate()
  //
  // Length rules on key (1..100), name (1..100), unit (<= 50), description
  // (<= 50000), title (<= 200), and the identifier rule on key. Does not look
  // into validators, aggregations or axes.
  FieldRuleErrors validate() const;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const AxisData*);
const contract::TypeDesc& describe(const AxisSpec*);
const contract::TypeDesc& describe(const MultiDimensionalSpec*);
const contract::TypeDesc& describe(const MeasurementSpec*);

}  // namespace zr::procedure::schema
