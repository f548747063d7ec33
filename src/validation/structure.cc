/*
 * Walks a parsed procedure and collects its structural faults as located findings.
 * validate_structure() builds one Checks object, which flattens the three sections into a single
 * phase list; run() then makes one check after another, all appending to out_, so the call order
 * is the order of the output. The cycle check hands its search to dfs_detect_cycle(), which keeps
 * its own stack and leaves its marks in sets owned by the caller, so that several starts can share
 * them.
 */
#include "validation/structure.h"

#include <fmt/format.h>

#include <functional>

namespace zr::validation {
namespace {

using procedure::schema::PhaseDefinition;
using procedure::schema::ProcedureDefinition;
using procedure::schema::ValidatorSpec;

constexpr std::string_view kAlsoDefinedHere = "Also defined here";

// Returns pointers into `p`, in the order setup, main, teardown, so `p` must stay alive and
// unchanged while they are used.
std::vector<const PhaseDefinition*> flat_phases(const ProcedureDefinition& p) {
  std::vector<const PhaseDefinition*> out;
  out.reserve(p.setup.size() + p.main.size() + p.teardown.size());
  for (const auto* list : {&p.setup, &p.main, &p.teardown})
    for (const auto& phase : *list) out.push_back(&phase);
  return out;
}

ValidationDiagnostic with_related(ValidationDiagnostic d, const Location& at) {
  d.related_info = {RelatedDiagnosticInfo{std::string(kAlsoDefinedHere), at.line, at.column, at.line,
                                          at.column + at.length}};
  return d;
}

std::string duplicate_message(std::string_view what, std::string_view key) {
  return fmt::format("Duplicate {} '{}'", what, key);
}

class Checks {
 public:
  Checks(const ProcedureDefinition& p, const YamlLocationMap& locations)
      : procedure_(p), locations_(locations), phases_(flat_phases(p)) {}

  std::vector<ValidationDiagnostic> run() {
    duplicate_phase_keys();
    duplicate_plug_keys();
    per_measurement();
    components();
    orphaned_dependencies();
    cycle();
    // Moves the findings out, so an object is good for one run.
    return std::move(out_);
  }

 private:
  // Looks up by name, not by key, so phases that share a name get the same position.
  Location phase_at(const PhaseDefinition& phase) const {
    return locations_.get_phase_location(phase.name).value_or(kUnlocated);
  }
  void add(std::string code, std::string message, const Location& at) {
    out_.push_back(finding_at(std::move(code), std::move(message), at));
  }

  void duplicate_phase_keys() {
    std::unordered_map<std::string_view, Location> first;
    for (const PhaseDefinition* phase : phases_) {
      const Location here = phase_at(*phase);
      // try_emplace keeps the first entry, so a third use of a key still points back to the first
      // use and not to the second.
      auto [it, inserted] = first.try_emplace(phase->key, here);
      if (!inserted)
        out_.push_back(with_related(finding_at("duplicate-phase-key", duplicate_message("phase key", phase->key), here),
                                    it->second));
    }
  }

  void duplicate_plug_keys() {
    std::unordered_set<std::string_view> seen;
    for (const auto& plug : procedure_.plugs) {
      if (seen.insert(plug.key).second) continue;
      // The map is asked by key, and both plugs have the same key, so one position serves as the
      // finding's place and as its related place.
      const Location at = locations_.get_plug_location(plug.key).value_or(kUnlocated);
      out_.push_back(with_related(finding_at("duplicate-plug-key", duplicate_message("plug key", plug.key), at), at));
    }
  }

  // Checks 3, 4 and 6 walk the same measurements; each keeps its own pass so
  // the findings come in the checks' order.
  void per_measurement() {
    for (const PhaseDefinition* phase : phases_) {
      const Location at = phase_at(*phase);
      // A fresh set for each phase lets two phases use the same measurement key.
      std::unordered_set<std::string_view> keys;
      for (const auto& m : phase->measurements) {
        if (!keys.insert(m.key).second)
          out_.push_back(with_related(
              finding_at("duplicate-measurement-key",
                         fmt::format("Phase '{}' has duplicate measurement key: '{}'", phase->name, m.key), at),
              at));
      }
    }
    for (const PhaseDefinition* phase : phases_) {
      for (const auto& m : phase->measurements) {
        if (!m.y_axis) continue;
        for (size_t i = 0; i < m.y_axis->size(); ++i) {
          const auto& axis = (*m.y_axis)[i];
          // An empty string counts as absent, so key: '' without a legend is reported.
          const bool named = (axis.key && !axis.key->empty()) || (axis.legend && !axis.legend->empty());
          if (!named)
            add("missing-y-axis-key-or-legend",
                fmt::format("Phase '{}', measurement '{}': y_axis[{}] must have at least 'key' or 'legend'",
                            phase->name, m.name, i),
                phase_at(*phase));
        }
      }
    }
  }

  void components() {
    for (const PhaseDefinition* phase : phases_) {
      if (!phase->ui || !phase->ui->components) continue;
      for (const auto& component : *phase->ui->components) {
        // The three tests are independent: one component can give up to three findings, in this
        // order.
        if (auto e = component.validate_width()) add("invalid-width", std::move(*e), phase_at(*phase));
        if (auto e = component.validate_aspect()) add("invalid-aspect", std::move(*e), phase_at(*phase));
        if (auto e = component.validate_fit()) add("invalid-fit", std::move(*e), phase_at(*phase));
      }
    }
    axis_validators();
  }

  void axis_validators() {
    for (const PhaseDefinition* phase : phases_) {
      for (const auto& m : phase->measurements) {
        auto check = [&](const std::string& label, const std::optional<std::vector<ValidatorSpec>>& validators) {
          if (!validators) return;
          for (size_t i = 0; i < validators->size(); ++i) {
            const auto& op = (*validators)[i].operator_;
            // A validator without an operator passes here.
            if (!op || *op == "==" || *op == "!=") continue;
            add("invalid-axis-validator-operator",
                fmt::format("Phase '{}', measurement '{}', {}.validators[{}]: operator '{}' is not valid for axis "
                            "data (only '==' and '!=' are allowed)",
                            phase->name, m.name, label, i, *op),
                phase_at(*phase));
          }
        };
        if (m.x_axis) check("x_axis", m.x_axis->validators);
        if (m.y_axis)
          for (size_t i = 0; i < m.y_axis->size(); ++i) check(fmt::format("y_axis[{}]", i), (*m.y_axis)[i].validators);
      }
    }
  }

  void orphaned_dependencies() {
    std::unordered_set<std::string_view> keys;
    // All keys are gathered first, so a phase may depend on one that is listed later.
    for (const PhaseDefinition* phase : phases_) keys.insert(phase->key);
    for (const PhaseDefinition* phase : phases_) {
      for (const auto& dep : phase->depends_on) {
        if (keys.contains(dep)) continue;
        add("orphaned-dependency",
            fmt::format("Phase '{}' depends on non-existent phase key '{}' (use phase keys, not names)", phase->name,
                        dep),
            phase_at(*phase));
      }
    }
  }

  void cycle() {
    DependencyMap deps;
    // With a repeated key the last phase's dependencies win; the repeat itself is already reported
    // by duplicate_phase_keys().
    for (const PhaseDefinition* phase : phases_) deps.insert_or_assign(phase->key, phase->depends_on);
    // visited is shared by all starts, so each key is searched at most once. path_set and path
    // come back empty after a start without a cycle.
    std::unordered_set<std::string> visited, path_set;
    std::vector<std::string> path;
    std::optional<std::vector<std::string>> found;
    for (const PhaseDefinition* phase : phases_) {
      if (visited.contains(phase->key)) continue;
      found = dfs_detect_cycle(phase->key, deps, visited, path_set, path);
      if (found) break;
    }
    if (!found || found->empty()) return;
    std::string joined;
    for (size_t i = 0; i < found->size(); ++i) {
      if (i) joined += " \u2192 ";
      joined += (*found)[i];
    }
    Location at = kUnlocated;
    // Takes the first phase with that key, which matters when the key repeats.
    for (const PhaseDefinition* phase : phases_) {
      if (phase->key == found->front()) {
        at = phase_at(*phase);
        break;
      }
    }
    add("circular-dependency", fmt::format("Circular dependency detected: {}", joined), at);
  }

  const ProcedureDefinition& procedure_;
  const YamlLocationMap& locations_;
  std::vector<const PhaseDefinition*> phases_;
  std::vector<ValidationDiagnostic> out_;
};

}  // namespace

ValidationDiagnostic finding_at(std::string code, std::string message, const Location& at) {
  return ValidationDiagnostic::error(std::move(code), std::move(message), at.line, at.column, at.length);
}

std::vector<ValidationDiagnostic> validate_structure(const ProcedureDefinition& procedure,
                                                     const YamlLocationMap& locations) {
  return Checks(procedure, locations).run();
}

std::optional<std::vector<std::string>> dfs_detect_cycle(const std::string& start, const DependencyMap& deps,
                                                         std::unordered_set<std::string>& visited,
                                                         std::unordered_set<std::string>& path_set,
                                                         std::vector<std::string>& path) {
  // A key without an entry points its frame here; being static, the list outlives the frames.
  static const std::vector<std::string> kNone;
  // `next` is the index of the dependency to try when the search comes back to this node.
  struct Frame {
    const std::vector<std::string>* deps;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  // path and stack grow and shrink together, so path.back() is the node of the top frame.
  auto enter = [&](const std::string& node) {
    visited.insert(node);
    path_set.insert(node);
    path.push_back(node);
    auto it = deps.find(node);
    stack.push_back(Frame{it == deps.end() ? &kNone : &it->second});
  };

  // start is entered without a look at visited; the caller must skip keys it has already searched.
  enter(start);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.deps->size()) {
      path_set.erase(path.back());
      path.pop_back();
      stack.pop_back();
      continue;
    }
    // next moves on before the descent, so the return resumes at the following dependency. dep
    // refers into the map, not the stack, and stays valid when the stack grows.
    const std::string& dep = (*top.deps)[top.next++];
    if (!visited.contains(dep)) {
      enter(dep);  // may move `top`; it is not used again
    } else if (path_set.contains(dep)) {
      std::vector<std::string> cycle;
      // A seen key still on the path closes a loop; a seen key off the path was fully searched and
      // is skipped. With path z, a, b and dep a, from stops at 1 and the result is a, b, a.
      size_t from = 0;
      while (path[from] != dep) ++from;
      cycle.assign(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
      cycle.push_back(dep);
      return cycle;
    }
  }
  return std::nullopt;
}

}  // namespace zr::validation
