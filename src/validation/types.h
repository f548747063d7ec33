// File: validation/types.h
//
// The editor's validation findings and their JSON form: ValidationResult
// holds the findings of one procedure in the order the checks made them and
// the plug keys inferred per phase name. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "doc/node.h"

namespace zr::validation {

enum class DiagnosticSeverity { Error, Warning, Info, Hint };
std::string_view to_string(DiagnosticSeverity s);  // "Error", "Warning", "Info", "Hint"

struct RelatedDiagnosticInfo {
  std::string message;
  uint64_t start_line = 0;
  uint64_t start_column = 0;
  uint64_t end_line = 0;
  uint64_t end_column = 0;
  bool operator==(const RelatedDiagnosticInfo&) const = default;
};

struct ValidationDiagnostic {
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  std::string code;
  std::string message;
  uint64_t start_line = 0;
  uint64_t start_column = 0;
  uint64_t end_line = 0;
  uint64_t end_column = 0;
  std::string source = "zintrover";
  std::vector<RelatedDiagnosticInfo> related_info;

  // ValidationDiagnostic::error()
  //
  // A finding of severity Error marking `length` bytes from `column` on
  // `line`.
  static ValidationDiagnostic error(std::string code, std::string message, uint64_t line,
                                    uint64_t column, uint64_t length);
  doc::Node to_json() const;
  bool operator==(const ValidationDiagnostic&) const = default;
};

struct ValidationResult {
  bool is_valid = true;
  std::vector<ValidationDiagnostic> diagnostics;
  std::map<std::string, std::vector<std::string>> phase_plugs;

  // True when no finding has severity Error.
  static bool compute_is_valid(const std::vector<ValidationDiagnostic>& diagnostics);
  doc::Node to_json() const;
  bool operator==(const ValidationResult&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const ValidationResult*);
const contract::TypeDesc& describe(const ValidationDiagnostic*);
const contract::TypeDesc& describe(const RelatedDiagnosticInfo*);
const contract::TypeDesc& describe(const DiagnosticSeverity*);

}  // namespace zr::validation
