#include "procedure/schema/measurement.h"

#include <string_view>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

using python::identifier::to_python_identifier;

// Validators and aggregations go into either writer through their own
// writers, so their layout lives in one place.
void put(detail::TreeWriter& w, const ValidatorSpec& v) { w.node(w.json() ? v.to_json() : v.to_yaml_node()); }
void put(doc::JsonWriter& w, const ValidatorSpec& v) { v.write_json(w); }
void put(detail::TreeWriter& w, const AggregationSpec& a) { w.node(w.json() ? a.to_json() : a.to_yaml_node()); }
void put(doc::JsonWriter& w, const AggregationSpec& a) { a.write_json(w); }

using detail::emit_opt_text;

template <class W, class T>
void emit_records(W& w, std::string_view key, const std::optional<std::vector<T>>& list) {
  if (!list) return;
  w.key(key);
  w.begin_array();
  for (const auto& item : *list) put(w, item);
  w.end_array();
}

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

template <class W>
void emit(W& w, const AxisSpec& a) {
  w.begin_object();
  if (a.data) {
    w.key("data");
    emit(w, *a.data);
  }
  emit_opt_text(w, "unit", a.unit);
  emit_opt_text(w, "legend", a.get_legend());
  emit_opt_text(w, "key", a.effective_key());
  emit_records(w, "aggregations", a.aggregations);
  emit_records(w, "validators", a.validators);
  emit_opt_text(w, "description", a.description);
  w.end_object();
}

template <class W>
void emit_axes(W& w, std::string_view key, const std::vector<AxisSpec>& axes) {
  w.key(key);
  w.begin_array();
  for (const auto& axis : axes) emit(w, axis);
  w.end_array();
}

template <class W>
void emit(W& w, const MultiDimensionalSpec& m) {
  w.begin_object();
  w.key("x_axis");
  emit(w, m.x_axis);
  emit_axes(w, "y_axis", m.y_axis);
  emit_opt_text(w, "title", m.title);
  w.end_object();
}

// The fields after `key` are the same in the file shape and the model.
template <class W, class M>
void emit_measurement(W& w, const std::string* key, const M& m) {
  w.begin_object();
  if (key) {
    w.key("key");
    w.string(*key);
  }
  w.key("name");
  w.string(m.name);
  emit_opt_text(w, "unit", m.unit);
  emit_records(w, "validators", m.validators);
  emit_records(w, "aggregations", m.aggregations);
  emit_opt_text(w, "description", m.description);
  emit_opt_text(w, "title", m.title);
  if (m.x_axis) {
    w.key("x_axis");
    emit(w, *m.x_axis);
  }
  if (m.y_axis) emit_axes(w, "y_axis", *m.y_axis);
  w.end_object();
}

template <class T>
doc::Node to_tree(const T& record, doc::Format format) {
  detail::TreeWriter w(format);
  emit(w, record);
  return std::move(w).take();
}

}  // namespace

// AxisData --------------------------------------------------------------------

serde::DResult<AxisData> AxisData::read(serde::Ctx& c, const doc::Node& n) {
  if (n.kind != doc::Kind::Seq) return std::unexpected(c.untagged(n, "AxisData"));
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
  return std::unexpected(c.untagged(n, "AxisData"));
}

// AxisSpec --------------------------------------------------------------------

serde::DResult<AxisSpec> AxisSpec::read(serde::Ctx& c, const doc::Node& n) {
  AxisSpec a;
  TRY(serde::read_record(c, n, "AxisSpec", {
    {"data", [&](const doc::Node& x) -> serde::DStatus {
       a.data = TRY(serde::read_opt<AxisData>(c, x, AxisData::read));
       return {};
     }},
    {"unit", [&](const doc::Node& x) -> serde::DStatus {
       a.unit = TRY(read_trimmed_opt(c, x));
       return {};
     }},
    {"legend", [&](const doc::Node& x) -> serde::DStatus {
       a.legend = TRY(read_trimmed_opt(c, x));
       return {};
     }},
    {"key", [&](const doc::Node& x) -> serde::DStatus {
       a.key = TRY(read_trimmed_opt(c, x));
       return {};
     }},
    {"aggregations", [&](const doc::Node& x) -> serde::DStatus {
       a.aggregations = TRY(serde::read_opt_list<AggregationSpec>(c, x, AggregationSpec::read));
       return {};
     }},
    {"validators", [&](const doc::Node& x) -> serde::DStatus {
       a.validators = TRY(serde::read_opt_list<ValidatorSpec>(c, x, ValidatorSpec::read));
       return {};
     }},
    {"description", [&](const doc::Node& x) -> serde::DStatus {
       a.description = TRY(read_trimmed_opt(c, x));
       return {};
     }},
  }));
  return a;
}

std::optional<std::string> AxisSpec::get_legend() const {
  if (legend && !legend->empty()) return *legend;
  if (!key || key->empty()) return std::nullopt;
  std::string out;
  std::string_view rest = *key;
  while (!rest.empty()) {
    size_t cut = rest.find('_');
    std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    size_t first_end = 0;
    unicode::decode_next(piece, first_end);
    out += unicode::to_upper(piece.substr(0, first_end));
    out += piece.substr(first_end);
  }
  return out;
}

std::optional<std::string> AxisSpec::effective_key() const {
  if (key && !key->empty()) return *key;
  if (!legend) return std::nullopt;
  std::string derived = to_python_identifier(*legend);
  if (derived.empty()) return std::nullopt;
  return derived;
}

doc::Node AxisSpec::to_yaml_node() const { return to_tree(*this, doc::Format::Yaml); }
doc::Node AxisSpec::to_json() const { return to_tree(*this, doc::Format::Json); }
void AxisSpec::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// MultiDimensionalSpec --------------------------------------------------------

serde::DResult<MultiDimensionalSpec> MultiDimensionalSpec::read(serde::Ctx& c, const doc::Node& n) {
  MultiDimensionalSpec m;
  TRY(serde::read_record(c, n, "MultiDimensionalSpec", {
    {"x_axis", [&](const doc::Node& x) -> serde::DStatus {
       m.x_axis = TRY(AxisSpec::read(c, x));
       return {};
     }, true},
    {"y_axis", [&](const doc::Node& x) -> serde::DStatus {
       m.y_axis = TRY(serde::read_list<AxisSpec>(c, x, AxisSpec::read));
       return {};
     }, true},
    {"title", [&](const doc::Node& x) -> serde::DStatus {
       m.title = TRY(read_trimmed_opt(c, x));
       return {};
     }},
  }));
  return m;
}

doc::Node MultiDimensionalSpec::to_json() const { return to_tree(*this, doc::Format::Json); }
void MultiDimensionalSpec::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// MeasurementSpecYaml ---------------------------------------------------------

serde::DResult<MeasurementSpecYaml> MeasurementSpecYaml::read(serde::Ctx& c, const doc::Node& n) {
  MeasurementSpecYaml m;
  TRY(serde::read_record(c, n, "MeasurementSpecYaml", {
    {"key", [&](const doc::Node& x) -> serde::DStatus {
       m.key = TRY(serde::read_opt_string(c, x));
       return {};
     }},
    {"name", [&](const doc::Node& x) -> serde::DStatus {
       m.name = TRY(read_trimmed(c, x));
       return {};
     }, true},
    {"unit", [&](const doc::Node& x) -> serde::DStatus {
       m.unit = TRY(read_trimmed_opt(c, x));
       return {};
     }},
    {"validators", [&](const doc::Node& x) -> serde::DStatus {
       m.validators = TRY(serde::read_opt_list<ValidatorSpec>(c, x, ValidatorSpec::read));
       return {};
     }},
    {"aggregations", [&](const doc::Node& x) -> serde::DStatus {
       m.aggregations = TRY(serde::read_opt_list<AggregationSpec>(c, x, AggregationSpec::read));
       return {};
     }},
    {"description", [&](const doc::Node& x) -> serde::DStatus {
       m.description = TRY(read_trimmed_opt(c, x));
       return {};
     }},
    {"title", [&](const doc::Node& x) -> serde::DStatus {
       m.title = TRY(read_trimmed_opt(c, x));
       return {};
     }},
    {"x_axis", [&](const doc::Node& x) -> serde::DStatus {
       m.x_axis = TRY(serde::read_opt<AxisSpec>(c, x, AxisSpec::read));
       return {};
     }},
    {"y_axis", [&](const doc::Node& x) -> serde::DStatus {
       m.y_axis = TRY(serde::read_opt_list<AxisSpec>(c, x, AxisSpec::read));
       return {};
     }},
  }));
  return m;
}

doc::Node MeasurementSpecYaml::to_yaml_node() const {
  detail::TreeWriter w(doc::Format::Yaml);
  emit_measurement(w, key ? &*key : nullptr, *this);
  return std::move(w).take();
}

// MeasurementSpec -------------------------------------------------------------

MeasurementSpec MeasurementSpec::from(MeasurementSpecYaml y) {
  MeasurementSpec m;
  m.name = trimmed(std::move(y.name));
  m.key = y.key ? std::move(*y.key) : to_python_identifier(m.name);
  m.unit = std::move(y.unit);
  m.validators = std::move(y.validators);
  m.aggregations = std::move(y.aggregations);
  m.description = std::move(y.description);
  m.title = std::move(y.title);
  m.x_axis = std::move(y.x_axis);
  m.y_axis = std::move(y.y_axis);
  return m;
}

MeasurementSpecYaml MeasurementSpec::to_yaml() const {
  MeasurementSpecYaml y;
  if (key != to_python_identifier(name)) y.key = key;
  y.name = name;
  y.unit = unit;
  y.validators = validators;
  y.aggregations = aggregations;
  y.description = description;
  y.title = title;
  y.x_axis = x_axis;
  y.y_axis = y_axis;
  return y;
}

serde::DResult<MeasurementSpec> MeasurementSpec::read_json(serde::Ctx& c, const doc::Node& n) {
  return from(TRY(MeasurementSpecYaml::read(c, n)));
}

doc::Node MeasurementSpec::to_json() const {
  detail::TreeWriter w(doc::Format::Json);
  emit_measurement(w, &key, *this);
  return std::move(w).take();
}

void MeasurementSpec::write_json(doc::JsonWriter& w) const { emit_measurement(w, &key, *this); }

FieldRuleErrors MeasurementSpec::validate() const {
  FieldRuleErrors e;
  check_length(e, "key", key, 1, 100);
  check_identifier(e, "key", key);
  check_length(e, "name", name, 1, 100);
  if (unit) check_length(e, "unit", *unit, std::nullopt, 50);
  if (description) check_length(e, "description", *description, std::nullopt, 50000);
  if (title) check_length(e, "title", *title, std::nullopt, 200);
  return e;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(AxisData, "procedure::schema", "AxisData", ZR_NODOC,
            return untagged({member("Numeric", list(f64())), member("String", list(text()))});)
ZR_DESCRIBE(AxisSpec, "procedure::schema", "AxisSpec", ZR_NODOC,
            return record({
                opt_null("data", c.reference<AxisData>()),
                opt_null("unit", text()),
                opt_null("legend", text()),
                opt_null("key", text()),
                opt_null("aggregations", list(c.reference<AggregationSpec>())),
                opt_null("validators", list(c.reference<ValidatorSpec>())),
                opt_null("description", text()),
            });)
ZR_DESCRIBE(MultiDimensionalSpec, "procedure::schema", "MultiDimensionalSpec", ZR_NODOC,
            return record({
                req("x_axis", c.reference<AxisSpec>()),
                req("y_axis", list(c.reference<AxisSpec>())),
                opt_null("title", text()),
            });)
ZR_DESCRIBE(MeasurementSpec, "procedure::schema", "MeasurementSpec", ZR_NODOC,
            return record({
                req("key", text()),
                req("name", text()),
                opt_null("unit", text()),
                opt_null("validators", list(c.reference<ValidatorSpec>())),
                opt_null("aggregations", list(c.reference<AggregationSpec>())),
                opt_null("description", text()),
                opt_null("title", text()),
                opt_null("x_axis", c.reference<AxisSpec>()),
                opt_null("y_axis", list(c.reference<AxisSpec>())),
            });)

}  // namespace zr::procedure::schema
