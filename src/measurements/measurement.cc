/*
 * Converts measured values and named measurements between JSON and C++, in both directions.
 * Reading starts from a parsed node: the static readers pick a variant by its tag name or fill a
 * record from a field table, and report failures through the decoding context. The text parsers
 * are a thin layer that parses first and then calls those same readers. Writing runs through
 * templates that take either a tree builder or a streaming writer, so both outputs get one layout.
 * The field table also feeds the exported description of a measurement, so a field changed there
 * changes reading, writing and the contract together.
 */
#include "measurements/measurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "contract/describe.h"
#include "measurements/record_readers.h"
#include "serde/fields.h"

namespace zr::measurements {
namespace {

using procedure::schema::detail::TreeWriter;
using serde::DStatus;
using Kind = MeasurementValue::Kind;

// Position i must match alternative i of the variant and enumerator i of Kind, because names are
// looked up by value.index() and found positions are cast back to Kind. Position 2, for example,
// is "Numeric", double and Kind::Numeric. Reordering one of the three alone would write values
// under the wrong tag.
constexpr std::array<std::string_view, 7> kVariantNames = {"Null",  "Boolean",          "Numeric", "String",
                                                           "Array", "MultiDimensional", "Object"};

// Records and JSON values go into either writer through the record's own
// writer, so each layout lives in one place.
void put(TreeWriter& w, const MultiDimensionalSpec& m) { w.node(m.to_json()); }
void put(doc::JsonWriter& w, const MultiDimensionalSpec& m) { m.write_json(w); }
void put(TreeWriter& w, const JsonValue& v) { w.node(v.node); }
void put(doc::JsonWriter& w, const JsonValue& v) { w.node(v.node); }

// Emits exactly one JSON value, so it can be called after a key or inside an array. For a Numeric
// 12.5 the calls are begin_object, key, f64, end_object, giving {"Numeric":12.5}.
template <class W>
void emit(W& w, const MeasurementValue& v) {
  // Null has no content and becomes a bare string instead of a one-key object. Returning before
  // begin_object keeps the begin and end calls paired; the Null case in the switch below just
  // completes the list of kinds.
  if (v.kind() == Kind::Null) {
    w.string("Null");
    return;
  }
  w.begin_object();
  w.key(kVariantNames[v.value.index()]);
  switch (v.kind()) {
    case Kind::Null: break;
    case Kind::Boolean: w.boolean(std::get<bool>(v.value)); break;
    // NaN and the infinities are passed on unchanged; the writer turns them into null, which
    // read_content accepts again under this tag.
    case Kind::Numeric: w.f64(std::get<double>(v.value)); break;
    case Kind::String: w.string(std::get<std::string>(v.value)); break;
    case Kind::Array:
      w.begin_array();
      for (const auto& item : std::get<std::vector<JsonValue>>(v.value)) put(w, item);
      w.end_array();
      break;
    case Kind::MultiDimensional: put(w, std::get<MultiDimensionalSpec>(v.value)); break;
    case Kind::Object:
      w.begin_object();
      // Entries go out in stored order. Nothing sorts here, so the order must already have been
      // set by the reader or the object() factory.
      for (const auto& [k, item] : std::get<JsonObject>(v.value)) {
        w.key(k);
        put(w, item);
      }
      w.end_object();
      break;
  }
  w.end_object();
}

// A measured value, written by the emitter above into the same writer.
struct ValuePolicy {
  using value_type = MeasurementValue;
  static serde::DResult<MeasurementValue> read(serde::Ctx& c, const doc::Node& n) {
    return MeasurementValue::read(c, n);
  }
  // Being a template, this serves both writers when the field table writes the "value" field.
  template <class W>
  static void write(W& w, const MeasurementValue& v) { emit(w, v); }
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<MeasurementValue>(); }
};

// Read in object or array form; every optional key is written, as null
// when absent.
constexpr auto kMeasurementFields = std::tuple{
    serde::field("name", &Measurement::name, serde::text).required(),
    serde::field("value", &Measurement::value, ValuePolicy{}).required(),
    serde::field("unit", &Measurement::unit, serde::text).nullable(),
    serde::field("timestamp", &Measurement::timestamp, serde::text).required(),
    serde::field("validators", &Measurement::validators,
                 serde::list_of(serde::record<ValidatorSpec, read_validator_spec>))
        .nullable(),
    serde::field("aggregations", &Measurement::aggregations,
                 serde::list_of(serde::record<AggregationSpec, read_aggregation_spec>))
        .nullable(),
    serde::field("description", &Measurement::description, serde::text).nullable(),
};

// The order of kMeasurementFields is the key order in the output and also the position order of
// the array form, so moving an entry changes both.
template <class W>
void emit(W& w, const Measurement& m) { serde::write_fields(w, m, kMeasurementFields); }

// The type of `record` selects the emit overload. take() is called on an rvalue because it moves
// the finished tree out, after which the writer is done.
template <class T>
doc::Node to_tree(const T& record) {
  TreeWriter w(doc::Format::Json);
  emit(w, record);
  return std::move(w).take();
}

// An exact, case-sensitive match: "numeric" finds nothing. A returned index is below 7 and can be
// cast straight to Kind.
std::optional<size_t> variant_index(std::string_view name) {
  for (size_t i = 0; i < kVariantNames.size(); ++i)
    if (kVariantNames[i] == name) return i;
  return std::nullopt;
}

// The content of a one-key tagged object, `index` naming the variant.
serde::DResult<MeasurementValue> read_content(serde::Ctx& c, size_t index, const doc::Node& n) {
  // The cast relies on `index` coming from variant_index, which yields only positions that have an
  // enumerator.
  switch (static_cast<Kind>(index)) {
    case Kind::Null:
      // {"Null": null} is accepted as a longer spelling of "Null"; other content, such as {"Null":
      // 5}, is an error.
      if (!serde::is_null(c, n)) return std::unexpected(c.invalid_type(n, "unit"));
      return MeasurementValue::null();
    case Kind::Boolean: return MeasurementValue::boolean(TRY(serde::read_bool(c, n)));
    case Kind::Numeric:
      // The writers put a non-finite number as null; read it back as NaN so
      // that every report we write stays readable.
      if (serde::is_null(c, n)) return MeasurementValue::numeric(std::numeric_limits<double>::quiet_NaN());
      return MeasurementValue::numeric(TRY(serde::read_f64(c, n)));
    case Kind::String: return MeasurementValue::string(TRY(serde::read_string(c, n)));
    case Kind::Array: {
      // The kind is checked first because read_json_value also takes maps, as the Object case
      // below shows. Without this test {"Array": {}} would get past this point.
      if (n.kind != doc::Kind::Seq) return std::unexpected(c.invalid_type(n, "a sequence"));
      doc::Node array = TRY(read_json_value(c, n));
      std::vector<JsonValue> items;
      items.reserve(array.items.size());
      // `array` is a local result separate from the const input node, so its elements can be moved
      // out.
      for (auto& item : array.items) items.push_back(JsonValue{std::move(item)});
      MeasurementValue out;
      out.value = std::move(items);
      return out;
    }
    case Kind::MultiDimensional: return MeasurementValue::multi_dimensional(TRY(read_multi_dimensional_spec(c, n)));
    case Kind::Object: {
      if (n.kind != doc::Kind::Map) return std::unexpected(c.invalid_type(n, "a map"));
      doc::Node object = TRY(read_json_value(c, n));  // sorted, unique keys
      // Filled directly instead of through object(), since the keys are already sorted and unique.
      // The two differ on duplicates: JSON text with a repeated key fails in read_json_value,
      // while object() keeps the last entry.
      JsonObject entries;
      entries.reserve(object.entries.size());
      for (auto& [k, item] : object.entries) entries.emplace_back(std::move(k.text), JsonValue{std::move(item)});
      MeasurementValue out;
      out.value = std::move(entries);
      return out;
    }
  }
  // Reached only if `index` named no enumerator, which the lookup in read() rules out.
  return MeasurementValue::null();
}

// Runs in two stages with separate error texts: a syntax error returns early with the JSON
// reader's message, and a decoding error is turned into text with its path and position.
template <class T>
Result<T> parse_with(std::string_view json_text, serde::DResult<T> (*read)(serde::Ctx&, const doc::Node&)) {
  doc::Node root = TRY(doc::parse_json(json_text));
  serde::Ctx c(doc::Format::Json);
  auto out = read(c, root);
  if (!out) return std::unexpected(out.error().to_string());
  return std::move(*out);
}

}  // namespace

// MeasurementValue -------------------------------------------------------------

MeasurementValue MeasurementValue::boolean(bool v) {
  MeasurementValue out;
  // emplace names the alternative, so the type is never chosen by an implicit conversion. The
  // other factories do the same.
  out.value.emplace<bool>(v);
  return out;
}

MeasurementValue MeasurementValue::numeric(double v) {
  MeasurementValue out;
  out.value.emplace<double>(v);
  return out;
}

MeasurementValue MeasurementValue::string(std::string v) {
  MeasurementValue out;
  out.value.emplace<std::string>(std::move(v));
  return out;
}

MeasurementValue MeasurementValue::array(std::vector<JsonValue> v) {
  MeasurementValue out;
  out.value.emplace<std::vector<JsonValue>>(std::move(v));
  return out;
}

MeasurementValue MeasurementValue::multi_dimensional(MultiDimensionalSpec v) {
  MeasurementValue out;
  out.value.emplace<MultiDimensionalSpec>(std::move(v));
  return out;
}

MeasurementValue MeasurementValue::object(JsonObject v) {
  // The sort must be stable: equal keys keep their input order, which is what lets the last one
  // win below. Entries b=1, a=2, b=3 become a=2, b=1, b=3 and then a=2, b=3.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  JsonObject unique;
  unique.reserve(v.size());
  for (auto& entry : v) {
    // After sorting, equal keys are neighbours, so comparing with the last kept entry finds every
    // duplicate.
    if (!unique.empty() && unique.back().first == entry.first) unique.back() = std::move(entry);
    else unique.push_back(std::move(entry));
  }
  MeasurementValue out;
  out.value.emplace<JsonObject>(std::move(unique));
  return out;
}

serde::DResult<MeasurementValue> MeasurementValue::read(serde::Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::String) {
    auto index = variant_index(n.text);
    if (!index) return std::unexpected(c.unknown_variant(n, n.text, kVariantNames));
    // "Numeric" alone is a known name but lacks its content, so it gets a different message from
    // an unknown name.
    if (static_cast<Kind>(*index) != Kind::Null)
      return std::unexpected(c.error(n, "invalid type: unit variant, expected newtype variant"));
    return null();
  }
  if (n.kind != doc::Kind::Map) return std::unexpected(c.invalid_type(n, "enum MeasurementValue"));
  // This also refuses {}, and must come before front(), which is undefined on an empty container.
  if (n.entries.size() != 1) return std::unexpected(c.invalid_value(n, "map with a single key"));
  const auto& [key, content] = n.entries.front();
  auto index = variant_index(key.text);
  // A key that is not a string is refused even if its text spells a variant name. `index` may be
  // dereferenced only after this test.
  if (key.kind != doc::Kind::String || !index)
    return std::unexpected(c.unknown_variant(key, key.text, kVariantNames));
  // Puts the variant name in front of errors raised while reading the content, as in "Numeric:
  // invalid type: ...". It must stay alive until read_content returns; the errors above carry no
  // such prefix.
  serde::PathScope scope(c, kVariantNames[*index]);
  return read_content(c, *index, content);
}

doc::Node MeasurementValue::to_json() const { return to_tree(*this); }
void MeasurementValue::write_json(doc::JsonWriter& w) const { emit(w, *this); }

doc::Node MeasurementValue::to_raw_json() const {
  switch (kind()) {
    case Kind::Null: return doc::Node::null();
    case Kind::Boolean: return doc::Node::boolean(std::get<bool>(value));
    case Kind::Numeric: {
      double v = std::get<double>(value);
      // Replaced here and not left to a writer, so the returned tree itself holds null.
      return std::isfinite(v) ? doc::Node::f64(v) : doc::Node::null();
    }
    case Kind::String: return doc::Node::string(std::get<std::string>(value));
    case Kind::Array: {
      doc::Node out = doc::Node::seq();
      const auto& items = std::get<std::vector<JsonValue>>(value);
      out.items.reserve(items.size());
      for (const auto& item : items) out.items.push_back(item.node);
      return out;
    }
    case Kind::MultiDimensional: return std::get<MultiDimensionalSpec>(value).to_json();
    case Kind::Object: {
      const auto& entries = std::get<JsonObject>(value);
      // A lone entry named after a simple variant is unwrapped: {"Numeric": 7} gives 7, and
      // {"Null": 5} gives null, dropping the 5. "MultiDimensional" and "Object" are not in the
      // list, so such objects stay whole, as does an object with two entries.
      if (entries.size() == 1) {
        const auto& [k, item] = entries.front();
        if (k == "Null") return doc::Node::null();
        if (k == "Boolean" || k == "Numeric" || k == "String" || k == "Array") return item.node;
      }
      doc::Node out = doc::Node::map();
      out.entries.reserve(entries.size());
      for (const auto& [k, item] : entries) out.add(k, item.node);
      return out;
    }
  }
  return doc::Node::null();
}

// Measurement ------------------------------------------------------------------

serde::DResult<Measurement> Measurement::read(serde::Ctx& c, const doc::Node& n) {
  Measurement m;
  // Fields that are absent keep the empty optionals of the fresh `m`. On failure TRY returns the
  // error and the partly filled record is dropped.
  TRY(serde::read_fields_or_array(c, n, "Measurement", m, kMeasurementFields));
  return m;
}

doc::Node Measurement::to_json() const { return to_tree(*this); }
void Measurement::write_json(doc::JsonWriter& w) const { emit(w, *this); }

serde::DResult<std::vector<Measurement>> read_measurements(serde::Ctx& c, const doc::Node& n) {
  return serde::read_list<Measurement>(c, n, Measurement::read);
}

Result<MeasurementValue> parse_measurement_value(std::string_view json_text) {
  return parse_with<MeasurementValue>(json_text, MeasurementValue::read);
}

Result<Measurement> parse_measurement(std::string_view json_text) {
  return parse_with<Measurement>(json_text, Measurement::read);
}

Result<std::vector<Measurement>> parse_measurements(std::string_view json_text) {
  return parse_with<std::vector<Measurement>>(json_text, read_measurements);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(Measurement, "measurements::types", "Measurement", ZR_NODOC,
            return record(serde::describe_fields(c, kMeasurementFields));)
ZR_DESCRIBE(MeasurementValue, "measurements::types", "MeasurementValue", ZR_NODOC,
            return externally_tagged({
                bare("Null"),
                member("Boolean", boolean()),
                member("Numeric", f64()),
                member("String", text()),
                member("Array", list(json())),
                member("MultiDimensional", c.reference<procedure::schema::MultiDimensionalSpec>()),
                member("Object", map(json())),
            });)

}  // namespace zr::measurements
