#include "measurements/record_readers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/unicode.h"

namespace zr::measurements {
namespace {

using procedure::schema::AggregationSpec;
using procedure::schema::AggregationValue;
using procedure::schema::AxisData;
using procedure::schema::AxisSpec;
using procedure::schema::MultiDimensionalSpec;
using procedure::schema::ValidatorExpectedValue;
using procedure::schema::ValidatorOutcome;
using procedure::schema::ValidatorSpec;
using serde::DStatus;

serde::DResult<std::optional<std::string>> read_trimmed(serde::Ctx& c, const doc::Node& n) {
  std::optional<std::string> text = TRY(serde::read_opt_string(c, n));
  if (!text) return text;
  std::string_view t = unicode::trim(*text);
  if (t.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(t));
}

serde::DResult<std::optional<ValidatorOutcome>> read_outcome(serde::Ctx& c, const doc::Node& n) {
  if (serde::is_null(c, n)) return std::optional<ValidatorOutcome>{};
  size_t index = TRY(serde::read_enum(c, n, procedure::schema::kValidatorOutcomeNames, "ValidatorOutcome"));
  return std::optional<ValidatorOutcome>(static_cast<ValidatorOutcome>(index));
}

}  // namespace

DStatus read_record_or_array(serde::Ctx& c, const doc::Node& node, std::string_view struct_name,
                             std::initializer_list<serde::Field> fields, size_t min_elements) {
  if (node.kind != doc::Kind::Seq) return serde::read_record(c, node, struct_name, fields);
  size_t i = 0;
  for (const serde::Field& f : fields) {
    if (i >= node.items.size()) {
      if (i < min_elements)
        return std::unexpected(c.error(
            node, fmt::format("invalid length {}, expected struct {} with {} elements", i, struct_name, fields.size())));
      break;
    }
    serde::PathScope scope(c, f.name);
    TRY(f.read(node.items[i]));
    ++i;
  }
  if (node.items.size() > fields.size()) return std::unexpected(c.error(node.items[fields.size()], "trailing characters"));
  return {};
}

serde::DResult<doc::Node> read_json_value(serde::Ctx& c, const doc::Node& n) {
  doc::Node out;
  out.kind = n.kind;
  out.mark = n.mark;
  switch (n.kind) {
    case doc::Kind::Null: break;
    case doc::Kind::Bool: out.b = n.b; break;
    case doc::Kind::UInt: out.u = n.u; break;
    case doc::Kind::Int: out.i = n.i; break;
    case doc::Kind::Float:
      if (std::isfinite(n.f)) out.f = n.f;
      else out.kind = doc::Kind::Null;
      break;
    case doc::Kind::String: out.text = n.text; break;
    case doc::Kind::Seq:
      out.items.reserve(n.items.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        serde::PathScope scope(c, i);
        out.items.push_back(TRY(read_json_value(c, n.items[i])));
      }
      break;
    case doc::Kind::Map:
      out.entries.reserve(n.entries.size());
      for (const auto& [k, v] : n.entries) {
        if (k.kind != doc::Kind::String) return std::unexpected(c.invalid_type(k, "a string key"));
        serde::PathScope scope(c, k.text);
        doc::Node key = doc::Node::string(k.text);
        key.mark = k.mark;
        doc::Node value = TRY(read_json_value(c, v));
        out.entries.push_back(doc::MapEntry{std::move(key), std::move(value)});
      }
      std::stable_sort(out.entries.begin(), out.entries.end(),
                       [](const auto& a, const auto& b) { return a.first.text < b.first.text; });
      for (size_t i = 1; i < out.entries.size(); ++i) {
        const doc::Node& key = out.entries[i].first;
        if (key.text == out.entries[i - 1].first.text)
          return std::unexpected(c.error(key, fmt::format("duplicate key `{}` in object", key.text)));
      }
      break;
  }
  return out;
}

serde::DResult<ValidatorSpec> read_validator_spec(serde::Ctx& c, const doc::Node& n) {
  ValidatorSpec v;
  TRY(read_record_or_array(c, n, "ValidatorSpec", {
    {"outcome", [&](const doc::Node& x) -> DStatus {
       v.outcome = TRY(read_outcome(c, x));
       return {};
     }},
    {"operator", [&](const doc::Node& x) -> DStatus {
       v.operator_ = TRY(serde::read_opt_string(c, x));
       return {};
     }},
    {"expected_value", [&](const doc::Node& x) -> DStatus {
       if (serde::is_null(c, x)) v.expected_value.reset();
       else v.expected_value = TRY(ValidatorExpectedValue::read(c, x));
       return {};
     }},
    {"expression", [&](const doc::Node& x) -> DStatus {
       v.expression = TRY(serde::read_opt_string(c, x));
       return {};
     }},
  }, 0));
  return v;
}

serde::DResult<AggregationSpec> read_aggregation_spec(serde::Ctx& c, const doc::Node& n) {
  AggregationSpec a;
  TRY(read_record_or_array(c, n, "AggregationSpec", {
    {"type", [&](const doc::Node& x) -> DStatus {
       a.type = TRY(serde::read_string(c, x));
       return {};
     }, true},
    {"outcome", [&](const doc::Node& x) -> DStatus {
       a.outcome = TRY(read_outcome(c, x));
       return {};
     }},
    {"value", [&](const doc::Node& x) -> DStatus {
       if (serde::is_null(c, x)) a.value.reset();
       else a.value = TRY(AggregationValue::read(c, x));
       return {};
     }},
    {"unit", [&](const doc::Node& x) -> DStatus {
       a.unit = TRY(read_trimmed(c, x));
       return {};
     }},
    {"validators", [&](const doc::Node& x) -> DStatus {
       a.validators = TRY(serde::read_opt_list<ValidatorSpec>(c, x, read_validator_spec));
       return {};
     }},
  }, 1));
  return a;
}

serde::DResult<AxisSpec> read_axis_spec(serde::Ctx& c, const doc::Node& n) {
  AxisSpec a;
  TRY(read_record_or_array(c, n, "AxisSpec", {
    {"data", [&](const doc::Node& x) -> DStatus {
       if (serde::is_null(c, x)) a.data.reset();
       else a.data = TRY(AxisData::read(c, x));
       return {};
     }},
    {"unit", [&](const doc::Node& x) -> DStatus {
       a.unit = TRY(read_trimmed(c, x));
       return {};
     }},
    {"legend", [&](const doc::Node& x) -> DStatus {
       a.legend = TRY(read_trimmed(c, x));
       return {};
     }},
    {"key", [&](const doc::Node& x) -> DStatus {
       a.key = TRY(read_trimmed(c, x));
       return {};
     }},
    {"aggregations", [&](const doc::Node& x) -> DStatus {
       a.aggregations = TRY(serde::read_opt_list<AggregationSpec>(c, x, read_aggregation_spec));
       return {};
     }},
    {"validators", [&](const doc::Node& x) -> DStatus {
       a.validators = TRY(serde::read_opt_list<ValidatorSpec>(c, x, read_validator_spec));
       return {};
     }},
    {"description", [&](const doc::Node& x) -> DStatus {
       a.description = TRY(read_trimmed(c, x));
       return {};
     }},
  }, 0));
  return a;
}

serde::DResult<MultiDimensionalSpec> read_multi_dimensional_spec(serde::Ctx& c, const doc::Node& n) {
  MultiDimensionalSpec m;
  TRY(read_record_or_array(c, n, "MultiDimensionalSpec", {
    {"x_axis", [&](const doc::Node& x) -> DStatus {
       m.x_axis = TRY(read_axis_spec(c, x));
       return {};
     }, true},
    {"y_axis", [&](const doc::Node& x) -> DStatus {
       m.y_axis = TRY(serde::read_list<AxisSpec>(c, x, read_axis_spec));
       return {};
     }, true},
    {"title", [&](const doc::Node& x) -> DStatus {
       m.title = TRY(read_trimmed(c, x));
       return {};
     }},
  }, 2));
  return m;
}

}  // namespace zr::measurements
