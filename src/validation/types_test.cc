/*
 * Pins the range arithmetic of an error finding, the rule that decides validity, and the exact
 * JSON text of a result. The JSON is compared as whole strings, so key order, omitted keys and
 * escaping are all part of what is checked.
 */
#include "validation/types.h"

#include <gtest/gtest.h>

#include "doc/json.h"

namespace zr::validation {
namespace {

TEST(ValidationTypes, ErrorConstructorAndValidity) {
  // Length 0 is the edge case: start and end column are both 3.
  const auto d = ValidationDiagnostic::error("c", "m", 7, 3, 0);
  EXPECT_EQ(d.start_column, 3u);
  EXPECT_EQ(d.end_column, 3u);
  EXPECT_EQ(d.end_line, 7u);
  EXPECT_TRUE(ValidationResult::compute_is_valid({}));
  auto warning = d;
  warning.severity = DiagnosticSeverity::Warning;
  EXPECT_TRUE(ValidationResult::compute_is_valid({warning}));
  // The Error stands behind a warning, so a check that looked only at the first finding would fail
  // here.
  EXPECT_FALSE(ValidationResult::compute_is_valid({warning, d}));
}

TEST(ValidationTypes, JsonBytes) {
  // An empty list and an empty map are still written, unlike related_info.
  ValidationResult empty;
  EXPECT_EQ(doc::write_json(empty.to_json()), R"({"is_valid":true,"diagnostics":[],"phase_plugs":{}})");

  ValidationResult r;
  r.is_valid = false;
  r.diagnostics.push_back(ValidationDiagnostic::error("orphaned-dependency", "no \"x\"", 4, 11, 5));
  // Column 3 with length 2 gives the end column 5 expected below; only this finding carries
  // related_info, so both forms are covered.
  auto dup = ValidationDiagnostic::error("duplicate-phase-key", "Duplicate phase key 'a'", 9, 3, 2);
  dup.related_info.push_back({"Also defined here", 2, 3, 2, 5});
  r.diagnostics.push_back(dup);
  r.phase_plugs["Measure"] = {"dmm", "psu"};
  EXPECT_EQ(doc::write_json(r.to_json()),
            R"({"is_valid":false,"diagnostics":[)"
            R"({"severity":"Error","code":"orphaned-dependency","message":"no \"x\"","start_line":4,)"
            R"("start_column":11,"end_line":4,"end_column":16,"source":"zintrover"},)"
            R"({"severity":"Error","code":"duplicate-phase-key","message":"Duplicate phase key 'a'","start_line":9,)"
            R"("start_column":3,"end_line":9,"end_column":5,"source":"zintrover","related_info":[)"
            R"({"message":"Also defined here","start_line":2,"start_column":3,"end_line":2,"end_column":5}]}],)"
            R"("phase_plugs":{"Measure":["dmm","psu"]}})");
  for (auto s : {DiagnosticSeverity::Error, DiagnosticSeverity::Warning, DiagnosticSeverity::Info,
                 DiagnosticSeverity::Hint})
    EXPECT_FALSE(to_string(s).empty());
  EXPECT_EQ(to_string(DiagnosticSeverity::Hint), "Hint");
}

}  // namespace
}  // namespace zr::validation
