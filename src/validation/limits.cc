#include "validation/limits.h"

#include <algorithm>

#include "core/unicode.h"
#include "doc/yaml.h"
#include "procedure/schema/validator_checks.h"
#include "validation/structure.h"

namespace zr::validation {
namespace {

// Line `line` of `text` (from 1), without its line end; empty past the end.
std::string_view line_of(std::string_view text, uint32_t line) {
  size_t start = 0;
  for (uint32_t n = 1; n < line; ++n) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

// The reader's mark (columns count characters) as a location in bytes,
// marking the rest of the line without its trailing white space.
Location location_of(std::string_view yaml, doc::Mark mark) {
  const std::string_view line = line_of(yaml, mark.line);
  size_t byte = 0;
  for (uint32_t column = 1; column < mark.column && byte < line.size(); ++column) unicode::decode_next(line, byte);
  const std::string_view marked = unicode::trim(line.substr(byte));
  return Location{mark.line, byte + 1, std::max<size_t>(marked.size(), 1)};
}

}  // namespace

std::vector<ValidationDiagnostic> validate_limits(const procedure::schema::ProcedureDefinition& procedure,
                                                  std::string_view yaml) {
  std::vector<procedure::schema::ValidatorFault> faults = procedure::schema::check_validators(procedure);
  if (faults.empty()) return {};
  Result<doc::Node> root = doc::parse_yaml(yaml);
  std::vector<ValidationDiagnostic> out;
  out.reserve(faults.size());
  for (auto& fault : faults) {
    const doc::Node* at = root ? procedure::schema::find_node(*root, fault.path) : nullptr;
    const Location where = at && at->mark.known() ? location_of(yaml, at->mark) : kUnlocated;
    out.push_back(finding_at(std::move(fault.code), std::move(fault.message), where));
  }
  return out;
}

}  // namespace zr::validation
