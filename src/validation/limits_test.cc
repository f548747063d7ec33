// The editor's findings for validators that no reading can pass, through
// load_and_validate(), the validation the editor's load command runs.
#include "validation/limits.h"

#include <gtest/gtest.h>

#include <string>

#include "validation/validation.h"

namespace zr::validation {
namespace {

// A procedure whose one validator is `validator` (a mapping's lines, each
// starting with its key), at line 8, column 13.
std::string with_validator(const std::string& validator) {
  std::string text =
      "name: P\nversion: '1'\nmain:\n"
      "  - name: Check Board\n"
      "    measurements:\n"
      "      - name: Rail Voltage\n"
      "        validators:\n";
  std::string_view rest = validator;
  // The first lead opens the list item with "- "; later ones are blanks of the same width, so the
  // keys line up as one mapping.
  for (std::string_view lead = "          - "; !rest.empty(); lead = "            ") {
    const size_t lf = rest.find('\n');
    text += std::string(lead) + std::string(rest.substr(0, lf)) + "\n";
    // Without a further line feed `lf` is npos: the substr() above took all that was left, and an
    // empty rest ends the loop.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  return text;
}

ValidationResult validate(const std::string& text) { return load_and_validate(text, ".", nullptr).second; }

// Runs a table of validators through the whole validation, each in its own small procedure: an
// unusable pattern or limit must give exactly one error, a usable one none at all.
TEST(ValidateLimits, ValidatorsNoReadingCanPassAreFindingsOnTheirLine) {
  struct Case {
    const char* what;
    std::string validator;
    std::string code;     // "" when the validator is fine
    std::string problem;  // after "Phase 'Check Board', measurement 'Rail Voltage', validators[0]: "
  };
  const std::string kPattern = "invalid-validator-pattern", kLimit = "invalid-validator-limit";
  // Backslashes are doubled for C++ only, since YAML's single quotes keep them as they are. The
  // expected texts show how values are read before they are judged: 42 prints as 42.0, 1e400
  // overflows to .inf, and a one-element list counts as its element, so ['[a-'] is judged as a
  // pattern while [5, 6] is refused as a list of 2 values.
  const Case cases[] = {
      {"look-behind", "operator: matches\nexpected_value: '(?<=SN-)\\d+'", kPattern,
       "pattern '(?<=SN-)\\d+' is not a valid regular expression: invalid perl operator: (?<"},
      {"back-reference", "operator: matches\nexpected_value: '(a)\\1'", kPattern,
       "pattern '(a)\\1' is not a valid regular expression: invalid escape sequence: \\1"},
      {"unbalanced parenthesis", "operator: matches\nexpected_value: '^(SN'", kPattern,
       "pattern '^(SN' is not a valid regular expression: missing ): ^(SN"},
      {"a one-element list stands for its pattern", "operator: matches\nexpected_value: ['[a-']", kPattern,
       "pattern '[a-' is not a valid regular expression: missing ]: [a-"},
      {"a pattern that is not a text", "operator: matches\nexpected_value: 42", kPattern,
       "operator 'matches' needs a text pattern, got 42.0"},
      {".inf", "operator: '<'\nexpected_value: .inf", kLimit,
       "operator '<' needs a finite number as its limit, got .inf"},
      {"-.inf", "operator: '>='\nexpected_value: -.inf", kLimit,
       "operator '>=' needs a finite number as its limit, got -.inf"},
      {".nan", "operator: '<='\nexpected_value: .nan", kLimit,
       "operator '<=' needs a finite number as its limit, got .nan"},
      {"a number too large for a double", "operator: '>'\nexpected_value: 1e400", kLimit,
       "operator '>' needs a finite number as its limit, got .inf"},
      {"a quoted number", "operator: '>='\nexpected_value: '3.2'", kLimit,
       "operator '>=' needs a finite number as its limit, got the text '3.2'"},
      {"a list of two numbers", "operator: '<'\nexpected_value: [5, 6]", kLimit,
       "operator '<' needs a finite number as its limit, got a list of 2 values"},
      {"a one-element list holding .inf", "operator: '<'\nexpected_value: [.inf]", kLimit,
       "operator '<' needs a finite number as its limit, got a list holding .inf"},
      {"a one-element list of something else", "operator: '<='\nexpected_value: [true]", kLimit,
       "operator '<=' needs a finite number as its limit, got a list of one value"},
      {"a mapping", "operator: '<'\nexpected_value: {max: 5}", kLimit,
       "operator '<' needs a finite number as its limit, got a mapping"},
      {"an anchored pattern with classes", "operator: matches\nexpected_value: '^SN-[0-9A-F]{4}\\w*$'", "", ""},
      {"a pattern in a one-element list", "operator: matches\nexpected_value: ['(?i)^ok']", "", ""},
      {"a finite limit", "operator: '<='\nexpected_value: 3.465", "", ""},
      {"a finite limit in a one-element list", "operator: '>'\nexpected_value: [-12]", "", ""},
      {"equality with .inf compares no numbers", "operator: ==\nexpected_value: .inf", "", ""},
      {"a preset verdict is never judged", "outcome: PASS\noperator: '<'\nexpected_value: .inf", "", ""},
      {"no expected value", "operator: matches", "", ""},
  };
  for (const Case& c : cases) {
    const std::string text = with_validator(c.validator);
    const ValidationResult result = validate(text);
    // A fine validator must leave the whole procedure without diagnostics, so the surrounding text
    // must itself raise none.
    if (c.code.empty()) {
      EXPECT_TRUE(result.is_valid) << c.what;
      // The message is built only when the check fails, so at(0) is not reached on an empty list.
      EXPECT_TRUE(result.diagnostics.empty()) << c.what << ": " << result.diagnostics.at(0).message;
      continue;
    }
    EXPECT_FALSE(result.is_valid) << c.what;
    // ASSERT ends the whole test here, since the next line indexes the list; the EXPECT checks let
    // the remaining cases run.
    ASSERT_EQ(result.diagnostics.size(), 1u) << c.what;
    const ValidationDiagnostic& d = result.diagnostics[0];
    EXPECT_EQ(d.severity, DiagnosticSeverity::Error) << c.what;
    EXPECT_EQ(d.code, c.code) << c.what;
    EXPECT_EQ(d.message, "Phase 'Check Board', measurement 'Rail Voltage', validators[0]: " + c.problem) << c.what;
    // The validator's first line, from its first key to the line's end.
    const std::string first_line = c.validator.substr(0, c.validator.find('\n'));
    EXPECT_EQ(d.start_line, 8u) << c.what;
    EXPECT_EQ(d.end_line, 8u) << c.what;
    EXPECT_EQ(d.start_column, 13u) << c.what;
    // The end column is exclusive: "operator: matches" has 17 bytes, so the mark runs from 13 to
    // 30 and leaves out the expected_value line.
    EXPECT_EQ(d.end_column, 13u + first_line.size()) << c.what;
  }
}

// Every place a judged validator sits, in the order of the sections and
// of the measurement's parts; axis validators are the structural check's.
TEST(ValidateLimits, EveryPlaceIsNamedAndMarked) {
  // teardown stands before setup here, yet its finding is expected last, so findings follow the
  // order of the sections and not that of the lines. The limit 0.5 is finite and gives no finding,
  // but it still counts, which makes the .nan validator index 1.
  const std::string text =
      "name: P\nversion: '1'\n"
      "teardown:\n"
      "  - name: Report\n"                                                        // 4
      "    measurements:\n"
      "      - {name: Serial \u00b5, validators: [{operator: matches, expected_value: '(x'}]}\n"  // 6
      "setup:\n"
      "  - name: Power Up\n"                                                      // 8
      "    measurements:\n"
      "      - name: Ripple \u00b5V\n"
      "        aggregations:\n"
      "          - type: max\n"
      "            validators:\n"
      "              - {operator: '<=', expected_value: 0.5}\n"
      "              - {operator: '<', expected_value: .nan}\n"                // 15
      "        y_axis:\n"
      "          - key: amplitude\n"
      "            validators: [{operator: '<', expected_value: .inf}]\n"  // the structural check's
      "            aggregations:\n"
      "              - type: mean\n"
      "                validators:\n"
      "                  - operator: '>'\n"                                        // 22
      "                    expected_value: '1'\n";
  const ValidationResult result = validate(text);
  EXPECT_FALSE(result.is_valid);
  struct Want {
    std::string code, message;
    uint64_t line, column, end_column;
  };
  const Want want[] = {
      {"invalid-axis-validator-operator",
       "Phase 'Power Up', measurement 'Ripple \u00b5V', y_axis[0].validators[0]: operator '<' is not valid for axis "
       "data (only '==' and '!=' are allowed)",
       8, 11, 19},
      {"invalid-validator-limit",
       "Phase 'Power Up', measurement 'Ripple \u00b5V', aggregations[0].validators[1]: operator '<' needs a finite "
       "number as its limit, got .nan",
       15, 17, 54},
      {"invalid-validator-limit",
       "Phase 'Power Up', measurement 'Ripple \u00b5V', y_axis[0].aggregations[0].validators[0]: operator '>' needs a "
       "finite number as its limit, got the text '1'",
       22, 21, 34},
      {"invalid-validator-pattern",
       "Phase 'Report', measurement 'Serial \u00b5', validators[0]: pattern '(x' is not a valid regular expression: "
       "missing ): (x",
       6, 40, 83},  // columns count bytes: the µ before the validator is two
  };
  // The .inf on the axis yields the structural finding alone, with no second one for its limit.
  // Equal sizes also keep the index below in range, so this check must stop the test.
  ASSERT_EQ(result.diagnostics.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const ValidationDiagnostic& d = result.diagnostics[i];
    EXPECT_EQ(d.code, want[i].code) << i;
    EXPECT_EQ(d.message, want[i].message) << i;
    EXPECT_EQ(d.severity, DiagnosticSeverity::Error) << i;
    EXPECT_EQ(d.start_line, want[i].line) << i;
    EXPECT_EQ(d.start_column, want[i].column) << i;
    EXPECT_EQ(d.end_column, want[i].end_column) << i;
  }
}

}  // namespace
}  // namespace zr::validation
