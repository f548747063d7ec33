/*
 * Finds declared validators whose operand their operator cannot work with, and resolves the places
 * it reports. Walk goes down from section to phase to measurement and carries a Where, which gains
 * a path step and a piece of label at each level below the measurement. check() judges one
 * validator: number_operand() or text_operand() picks the usable operand, shown() words an
 * unusable one, and add() turns the Where into a fault. find_node() follows such a path through a
 * document tree, so the keys Walk puts into it have to be the document's own key names.
 */
#include "procedure/schema/validator_checks.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "doc/float_format.h"
#include "procedure/schema/pattern.h"

namespace zr::procedure::schema {
namespace {

using Kind = ValidatorExpectedValue::Kind;

// Compares the operator exactly as written: " >= " with blanks around it is no ordering operator
// here, so its limit goes unchecked.
bool is_ordering(std::string_view op) { return op == "<" || op == "<=" || op == ">" || op == ">="; }

std::string shown_number(double v) { return doc::format_f64(v, doc::FloatFlavor::Yaml); }
std::string shown_text(const std::string& text) { return fmt::format("the text '{}'", text); }

std::string shown_size(size_t n) { return n == 1 ? "a list of one value" : fmt::format("a list of {} values", n); }

// A list of numbers or texts as a message shows it: its one element, else
// its size.
template <class T, class Show>
std::string shown_list(const std::vector<T>& list, Show&& show) {
  // The size test also guards front(), which is undefined on an empty list. An empty list is shown
  // as "a list of 0 values", the list ['3.2'] as "a list holding the text '3.2'".
  return list.size() == 1 ? "a list holding " + show(list.front()) : shown_size(list.size());
}

// An expected value as a message shows it: numbers as YAML writes them
// (.inf, .nan), texts quoted, containers by their size.
std::string shown(const ValidatorExpectedValue& e) {
  switch (e.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return std::get<bool>(e.value) ? "true" : "false";
    case Kind::Number: return shown_number(std::get<double>(e.value));
    case Kind::String: return shown_text(std::get<std::string>(e.value));
    case Kind::NumberArray: return shown_list(std::get<std::vector<double>>(e.value), shown_number);
    case Kind::StringArray: return shown_list(std::get<std::vector<std::string>>(e.value), shown_text);
    case Kind::MixedArray: return shown_size(std::get<std::vector<JsonValue>>(e.value).size());
    case Kind::Object: return "a mapping";
  }
  // Every enumerator returns above; this covers an index outside the enum, where running off the
  // end would be undefined.
  return "null";
}

// The limit an ordering operator compares with, when it is a number.
std::optional<double> number_operand(const ValidatorExpectedValue& e) {
  if (e.kind() == Kind::Number) return std::get<double>(e.value);
  if (e.kind() == Kind::NumberArray) {
    const auto& list = std::get<std::vector<double>>(e.value);
    // Lists such as [] and [1, 2] name no single limit and give nothing.
    if (list.size() == 1) return list.front();
  }
  return std::nullopt;
}

// The pattern `matches` searches with, when it is a text.
const std::string* text_operand(const ValidatorExpectedValue& e) {
  // The pointer leads into `e`, so it is good only as long as `e` lives and stays unchanged.
  if (e.kind() == Kind::String) return &std::get<std::string>(e.value);
  if (e.kind() == Kind::StringArray) {
    const auto& list = std::get<std::vector<std::string>>(e.value);
    if (list.size() == 1) return &list.front();
  }
  return nullptr;
}

class Walk {
 public:
  std::vector<ValidatorFault> run(const ProcedureDefinition& p) {
    section("setup", p.setup);
    section("main", p.main);
    section("teardown", p.teardown);
    // The move empties the collected list, and a member would otherwise be copied on return.
    return std::move(out_);
  }

 private:
  void section(std::string_view key, const std::vector<PhaseDefinition>& phases) {
    for (size_t i = 0; i < phases.size(); ++i) {
      const PhaseDefinition& phase = phases[i];
      for (size_t j = 0; j < phase.measurements.size(); ++j) {
        const MeasurementSpec& m = phase.measurements[j];
        // For the second measurement of the first setup phase the path starts as setup, 0,
        // measurements, 1. The label starts empty, because the message already names phase and
        // measurement.
        const Where at{phase.name, m.name, {key, i, std::string_view("measurements"), j}, ""};
        validators(at, m.validators);
        aggregations(at, m.aggregations);
        if (m.x_axis) aggregations(at.into("x_axis"), m.x_axis->aggregations);
        if (m.y_axis)
          for (size_t k = 0; k < m.y_axis->size(); ++k)
            aggregations(at.into("y_axis", k), (*m.y_axis)[k].aggregations);
      }
    }
  }

  // A place inside one measurement: its path and its label so far.
  struct Where {
    // Views into the procedure being walked, so a Where must not outlive it.
    std::string_view phase, measurement;
    DocPath path;
    std::string label;

    // Works on a copy, so that siblings in a loop all start from the same parent place.
    Where into(std::string_view key) const {
      Where w = *this;
      w.path.emplace_back(key);
      w.label += w.label.empty() ? std::string(key) : fmt::format(".{}", key);
      return w;
    }
    // Adds two path steps but one label part: ("y_axis", 1) appends y_axis and 1 to the path and
    // "y_axis[1]" to the label.
    Where into(std::string_view key, size_t index) const {
      Where w = into(key);
      w.path.emplace_back(index);
      w.label += fmt::format("[{}]", index);
      return w;
    }
  };

  void aggregations(const Where& at, const std::optional<std::vector<AggregationSpec>>& list) {
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) validators(at.into("aggregations", i), (*list)[i].validators);
  }

  void validators(const Where& at, const std::optional<std::vector<ValidatorSpec>>& list) {
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) check(at.into("validators", i), (*list)[i]);
  }

  void check(const Where& at, const ValidatorSpec& v) {
    // An absent outcome equals neither preset, so it is checked just like UNSET.
    if (v.outcome == ValidatorOutcome::Pass || v.outcome == ValidatorOutcome::Fail) return;
    if (!v.operator_ || !v.expected_value) return;
    const std::string& op = *v.operator_;
    const ValidatorExpectedValue& expected = *v.expected_value;
    if (is_ordering(op)) {
      const std::optional<double> limit = number_operand(expected);
      // Being a number is not enough: a limit of .nan or .inf gets this far and is still reported.
      if (limit && std::isfinite(*limit)) return;
      add(at, "invalid-validator-limit",
          fmt::format("operator '{}' needs a finite number as its limit, got {}", op, shown(expected)));
    } else if (op == "matches") {
      const std::string* pattern = text_operand(expected);
      if (!pattern) {
        add(at, "invalid-validator-pattern",
            fmt::format("operator 'matches' needs a text pattern, got {}", shown(expected)));
      } else if (auto why = pattern_error(*pattern)) {
        add(at, "invalid-validator-pattern",
            fmt::format("pattern '{}' is not a valid regular expression: {}", *pattern, *why));
      }
    }
  }

  void add(const Where& at, std::string code, std::string_view problem) {
    // The names are copied into the message and the path keys are static texts, so a fault stays
    // usable after the procedure is gone.
    out_.push_back(ValidatorFault{
        std::move(code), fmt::format("Phase '{}', measurement '{}', {}: {}", at.phase, at.measurement, at.label, problem),
        at.path});
  }

  std::vector<ValidatorFault> out_;
};

}  // namespace

std::vector<ValidatorFault> check_validators(const ProcedureDefinition& procedure) { return Walk().run(procedure); }

const doc::Node* find_node(const doc::Node& root, const DocPath& path) {
  // An empty path returns the root itself. The result points into `root`, which must outlive it.
  const doc::Node* at = &root;
  for (const auto& step : path) {
    if (const size_t* index = std::get_if<size_t>(&step)) {
      if (at->kind != doc::Kind::Seq || *index >= at->items.size()) return nullptr;
      at = &at->items[*index];
      continue;
    }
    if (at->kind != doc::Kind::Map) return nullptr;
    const std::string_view key = std::get<std::string_view>(step);
    const doc::Node* next = nullptr;
    // Just text keys can match, so a numeric key 5 is passed over. The scan does not stop at a
    // hit; of several equal keys the last one counts.
    for (const auto& entry : at->entries)
      if (entry.first.kind == doc::Kind::String && entry.first.text == key) next = &entry.second;
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

}  // namespace zr::procedure::schema
