// File: measurements/measurement.h
//
// A measured value as a phase returns it (MeasurementValue) and the named
// result around it (Measurement): unit, timestamp, the validators and
// aggregations that judge it, a description. The worker reads them from the
// value texts a phase sends, the evaluation completes and judges them, the
// report writer and the job-complete event write them, and the report
// commands read them back.
//
// JSON forms:
//   Measurement       always the seven keys "name", "value", "unit",
//                     "timestamp", "validators", "aggregations",
//                     "description" in this order, absent ones as null (an
//                     absent list is null, an empty one []).
//   MeasurementValue  tagged: the bare string "Null", or a one-key object
//                     named after the variant ({"Numeric": 12.5}); a
//                     non-finite Numeric is written {"Numeric": null} and
//                     read back as NaN.
//
// Plain values: copies are deep, nothing is shared. Writing cannot fail;
// reading fails as a whole with the decoder's message and position.
//
// Example:
//   Measurement m = TRY(parse_measurement(text));
//   doc::JsonWriter w(/*pretty=*/true);
//   m.write_json(w);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/json.h"
#include "doc/node.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/validator.h"
#include "serde/decode.h"

namespace zr::measurements {

using procedure::schema::AggregationSpec;
using procedure::schema::JsonObject;
using procedure::schema::JsonValue;
using procedure::schema::MultiDimensionalSpec;
using procedure::schema::ValidatorSpec;

// MeasurementValue
//
// One measured value. `Array` elements and `Object` entries are JSON values
// held exactly as read (an integer stays an integer); every object, at any
// depth, has unique keys in ascending byte order, the order it is written
// in. Build values with the factories: they keep that order, and a string
// literal can never silently become a Boolean.
struct MeasurementValue {
  enum class Kind : uint8_t { Null, Boolean, Numeric, String, Array, MultiDimensional, Object };
  std::variant<std::monostate, bool, double, std::string, std::vector<JsonValue>, MultiDimensionalSpec, JsonObject>
      value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const MeasurementValue&) const = default;

  static MeasurementValue null() { return {}; }
  static MeasurementValue boolean(bool v);
  static MeasurementValue numeric(double v);
  static MeasurementValue string(std::string v);
  static MeasurementValue array(std::vector<JsonValue> v);
  static MeasurementValue multi_dimensional(MultiDimensionalSpec v);
  // Sorts the entries by key; of entries with the same key the last wins.
  static MeasurementValue object(JsonObject v);

  // MeasurementValue::read()
  //
  // Reads the tagged form: "Null" or {"Null": null}; {"Boolean": b};
  // {"Numeric": n} (any number; null as NaN); {"String": s}; {"Array": [..]};
  // {"MultiDimensional": m} (object or array form); {"Object": {..}}.
  // Variant names are case-sensitive. Other names fail with "unknown variant
  // `{}`, expected one of ...", a bare name of a variant with content with
  // "invalid type: unit variant, expected newtype variant", an object with
  // other than one key with "invalid value: map, expected map with a single
  // key", content of the wrong kind with the decoder's invalid-type text.
  static serde::DResult<MeasurementValue> read(serde::Ctx& c, const doc::Node& n);

  // The tagged form, as a JSON tree or streamed into a writer.
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;

  // MeasurementValue::to_raw_json()
  //
  // The plain JSON value without the tag: null, the boolean, the number
  // (null when not finite), the string, the array, the multi-dimensional
  // object. An Object with exactly one entry under "Null" gives null; under
  // "Boolean", "Numeric", "String" or "Array" the entry's value as held
  // (whatever its kind); every other object is returned whole.
  doc::Node to_raw_json() const;
};

// Measurement
//
// One named result of a phase. `timestamp` is the text the worker reported.
// `validators` and `aggregations` carry the verdicts once evaluated.
struct Measurement {
  std::string name;
  MeasurementValue value;
  std::optional<std::string> unit;
  std::string timestamp;
  std::optional<std::vector<ValidatorSpec>> validators;
  std::optional<std::vector<AggregationSpec>> aggregations;
  std::optional<std::string> description;

  bool operator==(const Measurement&) const = default;

  // Measurement::read()
  //
  // The object form ("name", "value" and "timestamp" required; the others
  // missing or null mean absent; texts as they are; unknown keys skipped;
  // "missing field `{}`", "duplicate field `{}`"), or the array form
  // [name, value, unit, timestamp, validators, aggregations, description]
  // where the last three may be left off ("invalid length {}, expected
  // struct Measurement with 7 elements" when shorter).
  static serde::DResult<Measurement> read(serde::Ctx& c, const doc::Node& n);

  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
};

// read_measurements()
//
// A JSON array of measurements; one bad entry fails the whole list.
serde::DResult<std::vector<Measurement>> read_measurements(serde::Ctx& c, const doc::Node& n);

// parse_measurement_value(), parse_measurement(), parse_measurements()
//
// The same readers on JSON text. The error is the JSON reader's text, or
// the decoder's message with its path and position.
Result<MeasurementValue> parse_measurement_value(std::string_view json_text);
Result<Measurement> parse_measurement(std::string_view json_text);
Result<std::vector<Measurement>> parse_measurements(std::string_view json_text);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const Measurement*);
const contract::TypeDesc& describe(const MeasurementValue*);

}  // namespace zr::measurements
