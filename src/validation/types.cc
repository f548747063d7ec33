/*
 * Turns validation findings into the JSON tree the editor receives and holds the small rules
 * around them: how one error is positioned and when a whole result counts as valid. A result's
 * writer calls the writer of each finding, which in turn names its severity through to_string. The
 * descriptions at the end state the same field names and severity words a second time for the
 * front-end contract, so a change to a key or word has to be made in both places.
 */
#include "validation/types.h"

#include "contract/describe.h"

namespace zr::validation {

std::string_view to_string(DiagnosticSeverity s) {
  switch (s) {
    case DiagnosticSeverity::Error: return "Error";
    case DiagnosticSeverity::Warning: return "Warning";
    case DiagnosticSeverity::Info: return "Info";
    case DiagnosticSeverity::Hint: return "Hint";
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast; it is then
  // shown as the gravest kind.
  return "Error";
}

ValidationDiagnostic ValidationDiagnostic::error(std::string code, std::string message, uint64_t line,
                                                 uint64_t column, uint64_t length) {
  // Severity, source and related_info keep their member defaults, which is what makes this an
  // Error.
  ValidationDiagnostic d;
  d.code = std::move(code);
  d.message = std::move(message);
  d.start_line = d.end_line = line;
  d.start_column = column;
  // The end column is exclusive: column 11 with length 5 ends at 16, and length 0 gives an empty
  // range. The range stays on one line.
  d.end_column = column + length;
  return d;
}

doc::Node ValidationDiagnostic::to_json() const {
  // Keys are written in the order they are added, and the tests compare the exact text, so moving
  // an add changes the output.
  doc::Node n = doc::Node::map();
  n.add("severity", doc::Node::string(std::string(to_string(severity))));
  n.add("code", doc::Node::string(code));
  n.add("message", doc::Node::string(message));
  n.add("start_line", doc::Node::u64(start_line));
  n.add("start_column", doc::Node::u64(start_column));
  n.add("end_line", doc::Node::u64(end_line));
  n.add("end_column", doc::Node::u64(end_column));
  n.add("source", doc::Node::string(source));
  // The key is left out when there is nothing to list, so such a finding ends with its source.
  if (!related_info.empty()) {
    doc::Node list = doc::Node::seq();
    for (const auto& r : related_info) {
      doc::Node item = doc::Node::map();
      item.add("message", doc::Node::string(r.message));
      item.add("start_line", doc::Node::u64(r.start_line));
      item.add("start_column", doc::Node::u64(r.start_column));
      item.add("end_line", doc::Node::u64(r.end_line));
      item.add("end_column", doc::Node::u64(r.end_column));
      list.push(std::move(item));
    }
    n.add("related_info", std::move(list));
  }
  return n;
}

bool ValidationResult::compute_is_valid(const std::vector<ValidationDiagnostic>& diagnostics) {
  // One Error decides the answer; warnings, infos and hints do not count, and an empty list is
  // valid.
  for (const auto& d : diagnostics)
    if (d.severity == DiagnosticSeverity::Error) return false;
  return true;
}

doc::Node ValidationResult::to_json() const {
  doc::Node n = doc::Node::map();
  // Written as stored, not recomputed from the findings, so whoever fills the result must set it
  // first.
  n.add("is_valid", doc::Node::boolean(is_valid));
  doc::Node list = doc::Node::seq();
  for (const auto& d : diagnostics) list.push(d.to_json());
  n.add("diagnostics", std::move(list));
  doc::Node plugs = doc::Node::map();
  // The map iterates in sorted key order, so phases appear by name and not in procedure order; the
  // keys inside a phase keep their vector order.
  for (const auto& [phase, keys] : phase_plugs) {
    doc::Node arr = doc::Node::seq();
    for (const auto& k : keys) arr.push(doc::Node::string(k));
    plugs.add(phase, std::move(arr));
  }
  n.add("phase_plugs", std::move(plugs));
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ValidationResult, "validation::types", "ValidationResult", ZR_NODOC,
            return record({
                req("is_valid", boolean()),
                req("diagnostics", list(c.reference<ValidationDiagnostic>())),
                req("phase_plugs", map(list(text()))),
            });)
ZR_DESCRIBE(ValidationDiagnostic, "validation::types", "ValidationDiagnostic", ZR_NODOC,
            return record({
                req("severity", c.reference<DiagnosticSeverity>()),
                req("code", text()),
                req("message", text()),
                req("start_line", u64()),
                req("start_column", u64()),
                req("end_line", u64()),
                req("end_column", u64()),
                req("source", text()),
                req("related_info", list(c.reference<RelatedDiagnosticInfo>())),
            });)
ZR_DESCRIBE(RelatedDiagnosticInfo, "validation::types", "RelatedDiagnosticInfo", ZR_NODOC,
            return record({
                req("message", text()),
                req("start_line", u64()),
                req("start_column", u64()),
                req("end_line", u64()),
                req("end_column", u64()),
            });)
ZR_DESCRIBE(DiagnosticSeverity, "validation::types", "DiagnosticSeverity", ZR_NODOC,
            return string_enum({"Error", "Warning", "Info", "Hint"});)

}  // namespace zr::validation
