#include "validation/structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procedure/schema/procedure.h"

namespace zr::validation {
namespace {

using procedure::schema::ProcedureDefinition;

ProcedureDefinition read(const std::string& text) {
  auto y = procedure::schema::read_procedure_yaml(text);
  EXPECT_TRUE(y) << y.error();
  return ProcedureDefinition::from(std::move(*y));
}

std::vector<ValidationDiagnostic> check(const std::string& text) {
  return validate_structure(read(text), YamlLocationMap(text));
}

// code, message, line, column, end column; related (line, column, end) or 0.
struct Want {
  std::string code;
  std::string message;
  uint64_t line, column, end_column;
  // Real lines start at 1, so a related_line of 0 can stand for no related entry.
  uint64_t related_line = 0, related_column = 0, related_end = 0;
};

void expect_findings(const std::string& text, const std::vector<Want>& want, const char* what) {
  const auto got = check(text);
  // A wrong count ends only this helper, so later calls in the same test still run.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    EXPECT_EQ(g.code, w.code) << what << " #" << i;
    EXPECT_EQ(g.message, w.message) << what << " #" << i;
    EXPECT_EQ(g.severity, DiagnosticSeverity::Error);
    EXPECT_EQ(g.source, "zintrover");
    EXPECT_EQ(std::tie(g.start_line, g.start_column, g.end_line, g.end_column),
              std::tie(w.line, w.column, w.line, w.end_column))
        << what << " #" << i;
    if (w.related_line == 0) {
      EXPECT_TRUE(g.related_info.empty()) << what << " #" << i;
    } else {
      ASSERT_EQ(g.related_info.size(), 1u) << what << " #" << i;
      const auto& r = g.related_info[0];
      EXPECT_EQ(r.message, "Also defined here");
      EXPECT_EQ(std::tie(r.start_line, r.start_column, r.end_line, r.end_column),
                std::tie(w.related_line, w.related_column, w.related_line, w.related_end))
          << what << " #" << i;
    }
  }
}

const std::string kHead = "name: P\nversion: '1'\n";

TEST(Structure, DuplicateKeysAreMarkedWhereTheyRepeat) {
  // Lines: 3 setup:, 4 A, 5 main:, 6 B (key a), 7 C (key a), 8 teardown:, 9 D (key a)
  expect_findings(kHead +
                      "setup:\n  - name: A\n    key: a\n"          // 3-5
                      "main:\n  - name: Bee\n    key: a\n"         // 6-8
                      "teardown:\n  - name: Cee\n    key: a\n",    // 9-11
                  {{"duplicate-phase-key", "Duplicate phase key 'a'", 7, 11, 14, 4, 11, 12},
                   {"duplicate-phase-key", "Duplicate phase key 'a'", 10, 11, 14, 4, 11, 12}},
                  "three phases, sections share keys");

  expect_findings(kHead +
                      "plugs:\n  - key: dmm\n    name: A\n    python: a.py\n"  // 3-6
                      "  - name: Dmm\n    python: b.py\n",                     // 7-8
                  {{"duplicate-plug-key", "Duplicate plug key 'dmm'", 7, 11, 14, 7, 11, 14}},
                  "plugs keep one position (the later, here a derived key)");

  expect_findings(kHead +
                      "main:\n  - name: M\n    measurements:\n"
                      "      - name: v\n      - name: V\n        key: v\n"
                      "  - name: N\n    measurements:\n      - name: v\n",
                  {{"duplicate-measurement-key", "Phase 'M' has duplicate measurement key: 'v'", 4, 11, 12, 4, 11,
                    12}},
                  "measurement keys are per phase");
}

TEST(Structure, AxisComponentAndDependencyChecks) {
  // The unnamed y-axis entry comes first although x_axis stands earlier in the text, because that
  // check runs before the operator check. y_axis[0] has a legend and '!=' is allowed, so neither
  // is reported. The '<' on the measurement's own validators gives nothing, as only axis
  // validators are restricted.
  expect_findings(kHead +
                      "main:\n  - name: M\n    measurements:\n      - name: Curve\n"  // 3-6
                      "        x_axis:\n          validators:\n"
                      "            - operator: '<'\n            - operator: '!='\n"
                      "        y_axis:\n          - legend: Volts\n          - unit: A\n"
                      "            validators:\n              - operator: '>='\n"
                      "        validators:\n          - operator: '<'\n",
                  {{"missing-y-axis-key-or-legend",
                    "Phase 'M', measurement 'Curve': y_axis[1] must have at least 'key' or 'legend'", 4, 11, 12},
                   {"invalid-axis-validator-operator",
                    "Phase 'M', measurement 'Curve', x_axis.validators[0]: operator '<' is not valid for axis data "
                    "(only '==' and '!=' are allowed)",
                    4, 11, 12},
                   {"invalid-axis-validator-operator",
                    "Phase 'M', measurement 'Curve', y_axis[1].validators[0]: operator '>=' is not valid for axis "
                    "data (only '==' and '!=' are allowed)",
                    4, 11, 12}},
                  "axes");

  std::string components = kHead + "main:\n  - name: UI\n    ui:\n      components:\n";
  // The first three widths pass. Of the other five, those ending in % are expected to give the
  // range text, even abc%, and the two without it the percentage text.
  for (const char* width : {"50%", "100%", "0.5%", "0%", "150%", "abc%", "50", "50 px"})
    components += std::string("        - type: text\n          key: w\n          width: '") + width + "'\n";
  // Two faults in one component give two findings, aspect before fit. Square with a capital is
  // refused, while the next component's square passes.
  components += "        - type: text\n          key: a\n          aspect: Square\n          fit: stretch\n";
  components += "        - type: text\n          key: ok\n          aspect: square\n          fit: cover\n";
  auto range = [](const char* w) {
    return Want{"invalid-width", std::string("Component 'w': width must be between 0% and 100%, got '") + w + "'", 4,
                11, 13};
  };
  auto percent = [](const char* w) {
    return Want{"invalid-width",
                std::string("Component 'w': width must be a percentage (e.g. '50%'), got '") + w + "'", 4, 11, 13};
  };
  expect_findings(components,
                  {range("0%"), range("150%"), range("abc%"), percent("50"), percent("50 px"),
                   {"invalid-aspect",
                    "Component 'a': aspect must be one of '16/9', '4/3', '3/4', '2/3', '9/16', 'square', 'auto', got "
                    "'Square'",
                    4, 11, 13},
                   {"invalid-fit", "Component 'a': fit must be one of 'contain', 'cover', 'fill', got 'stretch'", 4,
                    11, 13}},
                  "components");

  // The key derived from Power On is power_on, so the dependency written as the name is reported
  // and the one written as the key is not.
  expect_findings(kHead + "main:\n  - name: Power On\n  - name: Check\n    depends_on: [Power On, power_on, gone]\n",
                  {{"orphaned-dependency",
                    "Phase 'Check' depends on non-existent phase key 'Power On' (use phase keys, not names)", 5, 11,
                    16},
                   {"orphaned-dependency",
                    "Phase 'Check' depends on non-existent phase key 'gone' (use phase keys, not names)", 5, 11, 16}},
                  "orphaned dependencies");
}

TEST(Structure, Cycles) {
  // z is searched first and ends without a cycle, then a leads through b and c back to a. The
  // search stops there, so the loop of x and y gives no finding.
  expect_findings(kHead +
                      "main:\n  - name: Zed\n    key: z\n"
                      "  - name: A\n    depends_on: [b]\n  - name: B\n    depends_on: [c]\n"
                      "  - name: C\n    depends_on: [a]\n"
                      "  - name: X\n    depends_on: [y]\n  - name: Y\n    depends_on: [x]\n",
                  {{"circular-dependency", "Circular dependency detected: a \u2192 b \u2192 c \u2192 a", 6, 11, 12}},
                  "first of two cycles, at its first key's phase");
  expect_findings(kHead + "main:\n  - name: A\n    depends_on: [a]\n",
                  {{"circular-dependency", "Circular dependency detected: a \u2192 a", 4, 11, 12}}, "self");
  // When C is searched, b and a are already visited but no longer on the path, so meeting them
  // again is not a loop.
  expect_findings(kHead + "main:\n  - name: A\n    depends_on: [b]\n  - name: B\n  - name: C\n    depends_on: [b, a]\n",
                  {}, "a diamond is no cycle");
}

// A chain of 100,000 dependencies ending in a loop is searched without
// running out of stack, and gives the one finding.
TEST(Structure, LongChainIsSearchedIteratively) {
  constexpr int kPhases = 100000;
  std::string text = kHead + "main:\n";
  // The modulo sends the last phase, P99999, back to p0, which closes the loop.
  for (int i = 0; i < kPhases; ++i)
    text += "  - name: P" + std::to_string(i) + "\n    depends_on: [p" + std::to_string((i + 1) % kPhases) + "]\n";
  const auto got = check(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, "circular-dependency");
  EXPECT_EQ(got[0].start_line, 4u);
  EXPECT_TRUE(got[0].message.starts_with("Circular dependency detected: p0 \u2192 p1 \u2192 p2"));
  EXPECT_TRUE(got[0].message.ends_with("p99999 \u2192 p0"));

  DependencyMap deps;
  // Stops one short, so k99999 appears only as a dependency without an entry of its own. It is
  // still entered, which makes visited hold all 100,000 keys.
  for (int i = 0; i + 1 < kPhases; ++i) deps["k" + std::to_string(i)] = {"k" + std::to_string(i + 1)};
  std::unordered_set<std::string> visited, path_set;
  std::vector<std::string> path;
  EXPECT_FALSE(dfs_detect_cycle("k0", deps, visited, path_set, path));
  EXPECT_EQ(visited.size(), static_cast<size_t>(kPhases));
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(path_set.empty());
}

// What the map cannot place is placed at line 1, column 1, never dropped: a
// phase list written with "- key:" first lines and a key-less flow form.
TEST(Structure, UnlocatedFindingsGoToTheFirstLine) {
  expect_findings(kHead + "main: [{name: A, key: a}, {name: B, key: a, depends_on: [gone]}]\n",
                  {{"duplicate-phase-key", "Duplicate phase key 'a'", 1, 1, 2, 1, 1, 2},
                   {"orphaned-dependency",
                    "Phase 'B' depends on non-existent phase key 'gone' (use phase keys, not names)", 1, 1, 2}},
                  "flow style");
}

}  // namespace
}  // namespace zr::validation
