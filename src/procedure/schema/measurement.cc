/*
 * Reads, writes and describes axes, multi-dimensional blocks and measurements, with one field
 * table per shape driving these jobs, so that they stay in step. A measurement has a file shape,
 * where the key may be missing, and a complete shape; from() goes from the first to the second and
 * to_yaml() goes back. JSON input takes the same route through the file shape. An axis instead
 * keeps legend and key as given and derives a missing one from the other when it is written.
 */
#include "procedure/schema/measurement.h"

#include <string_view>
#include <tuple>
#include <type_traits>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "serde/fields.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

using python::identifier::to_python_identifier;

// Works with a writer type that offers these calls, and passes the elements on one by one. The
// branch on kind() has to match the alternative held, since std::get throws on the other one.
template <class W>
void emit(W& w, const AxisData& d) {
  w.begin_array();
  if (d.kind() == AxisData::Kind::Numeric) {
    for (double v : std::get<std::vector<double>>(d.values)) w.f64(v);
  } else {
    for (const auto& v : std::get<std::vector<std::string>>(d.values)) w.string(v);
  }
  w.end_array();
}

// Axis data: an untagged list, streamed without a tree.
struct AxisDataPolicy {
  using value_type = AxisData;
  static serde::DResult<AxisData> read(serde::Ctx& c, const doc::Node& n) { return AxisData::read(c, n); }
  template <class W>
  static void write(W& w, const AxisData& d) { emit(w, d); }
  // Refers to AxisData by name; its shape is stated once, in the description at the end.
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<AxisData>(); }
};

// These list policies are shared by the axis and measurement tables, so both treat such members
// alike.
constexpr auto kValidators = serde::list_of(serde::record<ValidatorSpec>);
constexpr auto kAggregations = serde::list_of(serde::record<AggregationSpec>);
constexpr auto kAxes = serde::list_of(serde::record<AxisSpec>);

// Every writer fills in the derived legend and key.
constexpr auto kAxisFields = std::tuple{
    serde::field("data", &AxisSpec::data, AxisDataPolicy{}),
    serde::field("unit", &AxisSpec::unit, trimmed_text),
    serde::field("legend", &AxisSpec::legend, trimmed_text).written_as(+[](const AxisSpec& a) { return a.get_legend(); }),
    serde::field("key", &AxisSpec::key, trimmed_text).written_as(+[](const AxisSpec& a) { return a.effective_key(); }),
    serde::field("aggregations", &AxisSpec::aggregations, kAggregations),
    serde::field("validators", &AxisSpec::validators, kValidators),
    serde::field("description", &AxisSpec::description, trimmed_text),
};

// Both axes are required here, whereas the measurement table carries the same names without
// required().
constexpr auto kMultiDimensionalFields = std::tuple{
    serde::field("x_axis", &MultiDimensionalSpec::x_axis, serde::record<AxisSpec>).required(),
    serde::field("y_axis", &MultiDimensionalSpec::y_axis, kAxes).required(),
    serde::field("title", &MultiDimensionalSpec::title, trimmed_text),
};

// Both shapes of a declared measurement; `key` is optional in the file shape.
template <class R>
constexpr auto kMeasurementSpecFields = std::tuple{
    serde::field("key", &R::key, serde::text).required_if(std::is_same_v<R, MeasurementSpec>).len(1, 100).identifier(),
    serde::field("name", &R::name, trimmed_text).required().len(1, 100),
    serde::field("unit", &R::unit, trimmed_text).max_len(50),
    serde::field("validators", &R::validators, kValidators),
    serde::field("aggregations", &R::aggregations, kAggregations),
    serde::field("description", &R::description, trimmed_text).max_len(50000),
    serde::field("title", &R::title, trimmed_text).max_len(200),
    serde::field("x_axis", &R::x_axis, serde::record<AxisSpec>),
    serde::field("y_axis", &R::y_axis, kAxes),
};

}  // namespace

// AxisData --------------------------------------------------------------------

serde::DResult<AxisData> AxisData::read(serde::Ctx& c, const doc::Node& n) {
  if (n.kind != doc::Kind::Seq) return std::unexpected(c.untagged(n, "AxisData"));
  // Both flags start true, so an empty list satisfies both and becomes numeric, because that
  // branch is tested first. `[1, 2.5]` keeps only `numbers`, and `[1, "a"]` clears both and is
  // refused.
  bool numbers = true;
  bool texts = true;
  for (const auto& item : n.items) {
    numbers = numbers && item.is_number();
    texts = texts && item.kind == doc::Kind::String;
  }
  AxisData out;
  if (numbers) {
    std::vector<double> values;
    values.reserve(n.items.size());
    // Integers are stored as doubles too, so the distinction between 1 and 1.0 is not kept.
    for (const auto& item : n.items) values.push_back(item.as_f64());
    out.values = std::move(values);
    return out;
  }
  if (texts) {
    std::vector<std::string> values;
    values.reserve(n.items.size());
    for (const auto& item : n.items) values.push_back(item.text);
    out.values = std::move(values);
    return out;
  }
  // A mixed list gets the same error as a value that is no list; the offending element is not
  // singled out.
  return std::unexpected(c.untagged(n, "AxisData"));
}

// AxisSpec --------------------------------------------------------------------

serde::DResult<AxisSpec> AxisSpec::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<AxisSpec>(c, n, "AxisSpec", kAxisFields);
}

// A legend that is present and not empty wins. Otherwise the key is split at underscores and its
// pieces capitalised, so `supply_voltage` gives `Supply Voltage`. With neither, there is no
// legend.
std::optional<std::string> AxisSpec::get_legend() const {
  if (legend && !legend->empty()) return *legend;
  if (!key || key->empty()) return std::nullopt;
  std::string out;
  std::string_view rest = *key;
  while (!rest.empty()) {
    size_t cut = rest.find('_');
    std::string_view piece = rest.substr(0, cut);
    // Steps past the underscore, or empties `rest` after the last piece, which ends the loop.
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    // Leading, trailing and doubled underscores yield empty pieces; skipping them avoids stray
    // spaces, so `_a__b` becomes `A B`.
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    // The first character may take several bytes. decode_next() moves `first_end` past all of
    // them, so a letter such as `é` is not cut in half.
    size_t first_end = 0;
    unicode::decode_next(piece, first_end);
    out += unicode::to_upper(piece.substr(0, first_end));
    // The remainder keeps its case: `maxRPM` becomes `MaxRPM`.
    out += piece.substr(first_end);
  }
  return out;
}

// A written key is returned as it stands, with no identifier check. The fallback reads the
// `legend` member and not get_legend(), which would itself go back to the key.
std::optional<std::string> AxisSpec::effective_key() const {
  if (key && !key->empty()) return *key;
  if (!legend) return std::nullopt;
  std::string derived = to_python_identifier(*legend);
  // A legend that yields no identifier counts as no key, so callers need not handle an empty one
  // from this path.
  if (derived.empty()) return std::nullopt;
  return derived;
}

doc::Node AxisSpec::to_yaml_node() const { return serde::to_tree(*this, kAxisFields, doc::Format::Yaml); }
doc::Node AxisSpec::to_json() const { return serde::to_tree(*this, kAxisFields, doc::Format::Json); }
// Streams from the table that to_json() uses, so a field added there reaches both outputs.
void AxisSpec::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kAxisFields); }

// MultiDimensionalSpec --------------------------------------------------------

serde::DResult<MultiDimensionalSpec> MultiDimensionalSpec::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<MultiDimensionalSpec>(c, n, "MultiDimensionalSpec", kMultiDimensionalFields);
}

doc::Node MultiDimensionalSpec::to_json() const {
  return serde::to_tree(*this, kMultiDimensionalFields, doc::Format::Json);
}
void MultiDimensionalSpec::write_json(doc::JsonWriter& w) const {
  serde::write_fields(w, *this, kMultiDimensionalFields);
}

// MeasurementSpecYaml ---------------------------------------------------------

serde::DResult<MeasurementSpecYaml> MeasurementSpecYaml::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<MeasurementSpecYaml>(c, n, "MeasurementSpecYaml", kMeasurementSpecFields<MeasurementSpecYaml>);
}

doc::Node MeasurementSpecYaml::to_yaml_node() const {
  return serde::to_tree(*this, kMeasurementSpecFields<MeasurementSpecYaml>, doc::Format::Yaml);
}

// MeasurementSpec -------------------------------------------------------------

MeasurementSpec MeasurementSpec::from(MeasurementSpecYaml y) {
  MeasurementSpec m;
  // The key is taken out before the other fields are moved, because it is optional in one shape
  // and a plain string in the other.
  std::optional<std::string> key = std::move(y.key);
  serde::move_fields(std::move(y), m, kMeasurementSpecFields<MeasurementSpecYaml>, kMeasurementSpecFields<MeasurementSpec>);
  // Trimming has to precede the derivation below, so that blanks around the name play no part in
  // the key. It also covers a file shape that was built in code.
  m.name = trimmed(std::move(m.name));
  // Tests presence, not content: a key written as empty stays empty and is left for the length
  // rule in validate() to report.
  m.key = key ? std::move(*key) : to_python_identifier(m.name);
  return m;
}

MeasurementSpecYaml MeasurementSpec::to_yaml() const {
  MeasurementSpecYaml y;
  // A key equal to the derived one is left out, and from() derives it again from the name. Only a
  // key that differs has to be stored.
  if (key != to_python_identifier(name)) y.key = key;
  // `*this` is const here, so the fields are copied and this measurement stays intact.
  serde::move_fields(*this, y, kMeasurementSpecFields<MeasurementSpec>, kMeasurementSpecFields<MeasurementSpecYaml>);
  return y;
}

serde::DResult<MeasurementSpec> MeasurementSpec::read_json(serde::Ctx& c, const doc::Node& n) {
  // Going through the file shape lets JSON omit the key as well, although the table of the
  // complete shape marks it required. TRY passes a read error on before from() runs.
  return from(TRY(MeasurementSpecYaml::read(c, n)));
}

doc::Node MeasurementSpec::to_json() const {
  return serde::to_tree(*this, kMeasurementSpecFields<MeasurementSpec>, doc::Format::Json);
}

void MeasurementSpec::write_json(doc::JsonWriter& w) const {
  serde::write_fields(w, *this, kMeasurementSpecFields<MeasurementSpec>);
}

FieldRuleErrors MeasurementSpec::validate() const {
  // Runs on the complete shape, so a derived key faces the same length and identifier rules as a
  // written one. No field in the table is marked nested(), so check_field() does not descend into
  // axes, validators or aggregations.
  return check_fields(*this, kMeasurementSpecFields<MeasurementSpec>);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(AxisData, "procedure::schema", "AxisData", ZR_NODOC,
            return untagged({member("Numeric", list(f64())), member("String", list(text()))});)
ZR_DESCRIBE(AxisSpec, "procedure::schema", "AxisSpec", ZR_NODOC, return record(serde::describe_fields(c, kAxisFields));)
ZR_DESCRIBE(MultiDimensionalSpec, "procedure::schema", "MultiDimensionalSpec", ZR_NODOC,
            return record(serde::describe_fields(c, kMultiDimensionalFields));)
ZR_DESCRIBE(MeasurementSpec, "procedure::schema", "MeasurementSpec", ZR_NODOC,
            return record(serde::describe_fields(c, kMeasurementSpecFields<MeasurementSpec>));)

}  // namespace zr::procedure::schema
