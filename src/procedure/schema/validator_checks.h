// File: procedure/schema/validator_checks.h
//
// check_validators(): the declared validators that no reading can ever
// pass, found before a run so that the editor can mark them (a run judges
// them UNSET, which fails the attempt):
//   - "invalid-validator-pattern": `matches` with a pattern that is not a
//     text, or that does not compile (pattern.h gives the dialect);
//   - "invalid-validator-limit": an ordering operator ("<", "<=", ">",
//     ">=") whose limit is not a finite number: .inf, -.inf, .nan, a number
//     too large for a double (1e400 reads as .inf), a quoted text ('3.2'),
//     a boolean, a list of several values or a mapping.
// A one-element list stands for its element, as the evaluation takes it.
// Checked: the validators of each measurement, of its aggregations and of
// the aggregations of its axes, over setup, main and teardown in order.
// Not checked: axis validators (only == and != are valid there, see
// validation/structure.h), presets (PASS, FAIL: never judged), and
// validators without an operator or an expected value (UNSET by design).
//
// Each fault carries the path of the validator's mapping in the procedure
// document; find_node() follows it in the tree the model was read from.
//
// Example:
//   for (const ValidatorFault& f : check_validators(def))
//     if (const doc::Node* at = find_node(root, f.path)) ... at->mark
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "doc/node.h"
#include "procedure/schema/procedure.h"

namespace zr::procedure::schema {

// DocPath
//
// Map keys and list positions from a document's root. The keys are the
// file's own key names (static texts).
using DocPath = std::vector<std::variant<std::string_view, size_t>>;

struct ValidatorFault {
  std::string code;
  // "Phase '{}', measurement '{}', {}: ..." with the phase's and the
  // measurement's names and the validator's place in the measurement
  // ("validators[0]", "y_axis[1].aggregations[0].validators[2]").
  std::string message;
  DocPath path;  // to the validator's mapping
};

std::vector<ValidatorFault> check_validators(const ProcedureDefinition& procedure);

// find_node()
//
// The node at `path` under `root`, or nullptr when a step is missing.
const doc::Node* find_node(const doc::Node& root, const DocPath& path);

}  // namespace zr::procedure::schema
