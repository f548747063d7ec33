/*
 * Converts validator and aggregation records between document nodes and the model. The two
 * untagged value types choose their alternative from the node's kind, while the records with fixed
 * keys are read through field tables. One emit() overload per type drives either a TreeWriter, for
 * to_yaml_node() and to_json(), or a doc::JsonWriter, for write_json(), so these outputs cannot
 * drift apart. The field tables also feed the exported descriptions, so a change to a row affects
 * reading, writing and the contract together.
 */
#include "procedure/schema/validator.h"

#include <tuple>

#include "contract/describe.h"
#include "procedure/schema/text_field.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

// Compares two trees recursively, kind first, so an unsigned 1 and a floating 1.0 are different
// values, and a NaN is unequal even to itself. Mapping entries are matched by position: {a: 1, b:
// 2} and {b: 2, a: 1} are not equal.
bool nodes_equal(const doc::Node& a, const doc::Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case doc::Kind::Null: return true;
    case doc::Kind::Bool: return a.b == b.b;
    case doc::Kind::UInt: return a.u == b.u;
    case doc::Kind::Int: return a.i == b.i;
    case doc::Kind::Float: return a.f == b.f;
    case doc::Kind::String: return a.text == b.text;
    case doc::Kind::Seq:
      // The sizes have to agree before the loop, which indexes b by the length of a.
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!nodes_equal(a.items[i], b.items[i])) return false;
      return true;
    case doc::Kind::Map:
      if (a.entries.size() != b.entries.size()) return false;
      for (size_t i = 0; i < a.entries.size(); ++i) {
        // Keys are nodes themselves, so they are compared by the same recursion as the values.
        if (!nodes_equal(a.entries[i].first, b.entries[i].first)) return false;
        if (!nodes_equal(a.entries[i].second, b.entries[i].second)) return false;
      }
      return true;
  }
  return false;
}

// A mapping with text keys as a JsonObject; nothing when a key is not a
// text (or is given twice).
std::optional<JsonObject> read_object(const serde::Ctx& c, const doc::Node& n) {
  // Other kinds must be turned away here, because to_json_value also converts single values, as
  // the mixed array branch of ValidatorExpectedValue::read uses it.
  if (n.kind != doc::Kind::Map) return std::nullopt;
  // The conversion's own error is dropped; both callers report an untagged mismatch for the whole
  // node instead.
  auto value = serde::to_json_value(c, n);
  if (!value) return std::nullopt;
  JsonObject out;
  out.reserve(value->entries.size());
  // The converted tree is local, so key texts and subtrees are moved out of it, in the order they
  // were written.
  for (auto& [k, v] : value->entries) out.emplace_back(std::move(k.text), JsonValue{std::move(v)});
  return out;
}

// True for an empty sequence, since no item fails the test. This decides which list type [] gets
// in ValidatorExpectedValue::read.
bool all_of_kind(const doc::Node& seq, bool (*fits)(const doc::Node&)) {
  for (const auto& item : seq.items)
    if (!fits(item)) return false;
  return true;
}

bool is_number(const doc::Node& n) { return n.is_number(); }
bool is_text(const doc::Node& n) { return n.kind == doc::Kind::String; }

serde::DResult<ValidatorOutcome> read_outcome(serde::Ctx& c, const doc::Node& n) {
  // The matched name's position is cast to the enumerator, so kValidatorOutcomeNames must keep the
  // order of the enumerators. to_string() indexes the same table in the other direction.
  return static_cast<ValidatorOutcome>(TRY(serde::read_enum(c, n, kValidatorOutcomeNames, "ValidatorOutcome")));
}

// The emitters: one per record, for detail::TreeWriter and doc::JsonWriter.

template <class W>
void emit_object(W& w, const JsonObject& object) {
  w.begin_object();
  for (const auto& [k, v] : object) {
    w.key(k);
    w.node(v.node);
  }
  w.end_object();
}

// The branch follows kind(), and std::get throws when the variant holds another alternative, so
// the kinds and the alternatives have to be changed together.
template <class W>
void emit(W& w, const ValidatorExpectedValue& e) {
  using K = ValidatorExpectedValue::Kind;
  switch (e.kind()) {
    case K::Null: w.null(); return;
    case K::Boolean: w.boolean(std::get<bool>(e.value)); return;
    case K::Number: w.f64(std::get<double>(e.value)); return;
    case K::String: w.string(std::get<std::string>(e.value)); return;
    case K::NumberArray:
      w.begin_array();
      for (double v : std::get<std::vector<double>>(e.value)) w.f64(v);
      w.end_array();
      return;
    case K::StringArray:
      w.begin_array();
      for (const auto& v : std::get<std::vector<std::string>>(e.value)) w.string(v);
      w.end_array();
      return;
    case K::MixedArray:
      w.begin_array();
      // Items are written as the stored nodes and do not pass through a double, as those of a
      // number list do.
      for (const auto& v : std::get<std::vector<JsonValue>>(e.value)) w.node(v.node);
      w.end_array();
      return;
    case K::Object: emit_object(w, std::get<JsonObject>(e.value)); return;
  }
}

template <class W>
void emit(W& w, const AggregationValue& a) {
  using K = AggregationValue::Kind;
  switch (a.kind()) {
    case K::Number: w.f64(std::get<double>(a.value)); return;
    case K::String: w.string(std::get<std::string>(a.value)); return;
    case K::Boolean: w.boolean(std::get<bool>(a.value)); return;
    case K::Object: emit_object(w, std::get<JsonObject>(a.value)); return;
  }
}

// Emitted::write calls emit() unqualified, and argument-dependent lookup does not search an
// unnamed namespace, so this overload has to be declared before the template. Its definition must
// wait until kValidatorFields exists.
template <class W>
void emit(W& w, const ValidatorSpec& v);

// A value of this file written by its emitter into the same writer, so a
// YAML tree keeps non-finite numbers as they are.
template <class T>
struct Emitted {
  using value_type = T;
  static serde::DResult<T> read(serde::Ctx& c, const doc::Node& n) { return T::read(c, n); }
  template <class W>
  static void write(W& w, const T& v) { emit(w, v); }
  // Refers to T by its own description, which the ZR_DESCRIBE entries at the end of the file
  // provide, so the record descriptions do not repeat its shape.
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<T>(); }
};

constexpr auto kOutcome = serde::enumeration<ValidatorOutcome, read_outcome>;

// Each row ties a key to a member and to the codec that reads, writes and describes it. No row is
// marked required, so a validator may leave out any of these keys. The member is operator_ because
// operator is a C++ keyword; the key in the document has no underscore.
constexpr auto kValidatorFields = std::tuple{
    serde::field("outcome", &ValidatorSpec::outcome, kOutcome),
    serde::field("operator", &ValidatorSpec::operator_, serde::text),
    serde::field("expected_value", &ValidatorSpec::expected_value, Emitted<ValidatorExpectedValue>{}),
    serde::field("expression", &ValidatorSpec::expression, serde::text),
};

template <class W>
void emit(W& w, const ValidatorSpec& v) { serde::write_fields(w, v, kValidatorFields); }

// Only `type` is required. `unit` goes through trimmed_text while `type` uses the plain text
// codec, and each entry of `validators` is read and written by the ValidatorSpec table above.
constexpr auto kAggregationFields = std::tuple{
    serde::field("type", &AggregationSpec::type, serde::text).required(),
    serde::field("outcome", &AggregationSpec::outcome, kOutcome),
    serde::field("value", &AggregationSpec::value, Emitted<AggregationValue>{}),
    serde::field("unit", &AggregationSpec::unit, trimmed_text),
    serde::field("validators", &AggregationSpec::validators, serde::list_of(Emitted<ValidatorSpec>{})),
};

template <class W>
void emit(W& w, const AggregationSpec& a) { serde::write_fields(w, a, kAggregationFields); }

// The format goes to the writer and not to emit(), so one emitter serves both kinds of tree.
// take() is called on an rvalue and hands the finished tree over, so the writer must not be used
// after it.
template <class T>
doc::Node to_tree(const T& record, doc::Format format) {
  detail::TreeWriter w(format);
  emit(w, record);
  return std::move(w).take();
}

}  // namespace

// Takes over the strictness of nodes_equal, so key order and number kind count inside mixed arrays
// and objects.
bool JsonValue::operator==(const JsonValue& other) const { return nodes_equal(node, other.node); }

std::string_view to_string(ValidatorOutcome outcome) {
  // The index is not checked: the outcome has to be one of the named enumerators.
  return kValidatorOutcomeNames[static_cast<size_t>(outcome)];
}

// ValidatorExpectedValue ----------------------------------------------------

serde::DResult<ValidatorExpectedValue> ValidatorExpectedValue::read(serde::Ctx& c, const doc::Node& n) {
  // A default value already holds the null alternative, which is why the null case returns it
  // untouched.
  ValidatorExpectedValue out;
  switch (n.kind) {
    case doc::Kind::Null: return out;
    case doc::Kind::Bool: out.value = n.b; return out;
    case doc::Kind::UInt:
    case doc::Kind::Int:
    // All three number kinds end as a double, so 5 and 5.0 give the same value, and integers
    // beyond 2^53 may be rounded.
    case doc::Kind::Float: out.value = n.as_f64(); return out;
    case doc::Kind::String: out.value = n.text; return out;
    case doc::Kind::Seq: {
      // The order of the tests picks the list type: [1, 2.5] becomes a number list, [a, b] a text
      // list, and [1, a] falls through to the mixed one. An empty list passes this first test and
      // is stored as an empty number list.
      if (all_of_kind(n, is_number)) {
        std::vector<double> numbers;
        numbers.reserve(n.items.size());
        for (const auto& item : n.items) numbers.push_back(item.as_f64());
        out.value = std::move(numbers);
        return out;
      }
      if (all_of_kind(n, is_text)) {
        std::vector<std::string> texts;
        texts.reserve(n.items.size());
        for (const auto& item : n.items) texts.push_back(item.text);
        out.value = std::move(texts);
        return out;
      }
      std::vector<JsonValue> values;
      values.reserve(n.items.size());
      for (const auto& item : n.items) {
        auto v = serde::to_json_value(c, item);
        // One item that cannot be converted refuses the whole value, and the error is raised for
        // the sequence, not for the item.
        if (!v) return std::unexpected(c.untagged(n, "ValidatorExpectedValue"));
        values.push_back(JsonValue{std::move(*v)});
      }
      out.value = std::move(values);
      return out;
    }
    case doc::Kind::Map: {
      auto object = read_object(c, n);
      // Leaves the switch for the shared error at the end, so a mapping with a key that is not a
      // text is reported like any other mismatch.
      if (!object) break;
      out.value = std::move(*object);
      return out;
    }
  }
  return std::unexpected(c.untagged(n, "ValidatorExpectedValue"));
}

doc::Node ValidatorExpectedValue::to_json() const { return to_tree(*this, doc::Format::Json); }
// Emits straight into the caller's writer, without building the tree that to_json() returns.
void ValidatorExpectedValue::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// ValidatorSpec -------------------------------------------------------------

serde::DResult<ValidatorSpec> ValidatorSpec::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<ValidatorSpec>(c, n, "ValidatorSpec", kValidatorFields);
}

doc::Node ValidatorSpec::to_yaml_node() const { return to_tree(*this, doc::Format::Yaml); }
doc::Node ValidatorSpec::to_json() const { return to_tree(*this, doc::Format::Json); }
void ValidatorSpec::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// AggregationValue ----------------------------------------------------------

serde::DResult<AggregationValue> AggregationValue::read(serde::Ctx& c, const doc::Node& n) {
  AggregationValue out;
  // Any number kind is stored as a double, as in ValidatorExpectedValue::read.
  if (n.is_number()) {
    out.value = n.as_f64();
    return out;
  }
  if (n.kind == doc::Kind::String) {
    out.value = n.text;
    return out;
  }
  if (n.kind == doc::Kind::Bool) {
    out.value = n.b;
    return out;
  }
  // read_object accepts mappings only, so null and sequences, which an expected value may be, end
  // in the error below.
  if (auto object = read_object(c, n)) {
    out.value = std::move(*object);
    return out;
  }
  return std::unexpected(c.untagged(n, "AggregationValue"));
}

doc::Node AggregationValue::to_json() const { return to_tree(*this, doc::Format::Json); }
void AggregationValue::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// AggregationSpec -----------------------------------------------------------

serde::DResult<AggregationSpec> AggregationSpec::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<AggregationSpec>(c, n, "AggregationSpec", kAggregationFields);
}

// Both trees come from the same field table; only the format given to the TreeWriter differs.
doc::Node AggregationSpec::to_yaml_node() const { return to_tree(*this, doc::Format::Yaml); }
doc::Node AggregationSpec::to_json() const { return to_tree(*this, doc::Format::Json); }
void AggregationSpec::write_json(doc::JsonWriter& w) const { emit(w, *this); }


// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ValidatorOutcome, "procedure::schema", "ValidatorOutcome", ZR_NODOC,
            return string_enum(kValidatorOutcomeNames);)
ZR_DESCRIBE(ValidatorExpectedValue, "procedure::schema", "ValidatorExpectedValue", ZR_NODOC,
            return untagged({
                member("Null", null()),
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("NumberArray", list(f64())),
                member("StringArray", list(text())),
                skipped_member("MixedArray"),
                skipped_member("Object"),
            });)
ZR_DESCRIBE(ValidatorSpec, "procedure::schema", "ValidatorSpec", ZR_NODOC,
            return record(serde::describe_fields(c, kValidatorFields));)
ZR_DESCRIBE(AggregationValue, "procedure::schema", "AggregationValue", ZR_NODOC,
            return untagged({
                member("Number", f64()),
                member("String", text()),
                member("Boolean", boolean()),
                skipped_member("Object"),
            });)
ZR_DESCRIBE(AggregationSpec, "procedure::schema", "AggregationSpec", ZR_NODOC,
            return record(serde::describe_fields(c, kAggregationFields));)

}  // namespace zr::procedure::schema
