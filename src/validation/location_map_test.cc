/*
 * Checks where YamlLocationMap places phases, plugs and python fields in raw procedure text, and
 * which look-alike lines it must leave out. Each test builds a map from text, asks it by phase
 * name or plug key, and compares the optional Location it returns with a line, column and length
 * counted by hand. The first test works on one shared procedure, the second on small texts with
 * one line shape each, and the third compares the LF and CRLF forms of the shared text. Lines and
 * columns start at 1 and columns count bytes, so an edit to a text means counting its expected
 * values again.
 */
#include "validation/location_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zr::validation {
namespace {

using Loc = std::optional<Location>;

// Returns the optional rather than a plain Location, so a table can hold found places and
// std::nullopt in the same column.
Loc at(uint64_t line, uint64_t column, uint64_t length) { return Location{line, column, length}; }

// A procedure text with every line shape the map must tell apart: section
// headers, a comment, measurement and axis items, slots and components, a
// name-first and a key-first plug, key-first phases (as our writer saves a
// phase whose key is not derived from its name).
constexpr std::string_view kProcedure =
    "name: Demo\n"                                   // 1
    "version: '1'\n"                                 // 2
    "execution:\n"                                   // 3
    "  slots:\n"                                     // 4
    "    - name: Bay One\n"                          // 5
    "plugs:\n"                                       // 6
    "- key: dmm\n"                                   // 7
    "  name: Meter\n"                                // 8
    "  python: plugs/dmm.py:Dmm\n"                   // 9
    "- name: Power Supply  # bench PSU\n"           // 10
    "  python: plugs/psu.py:Psu\n"                   // 11
    "setup:\n"                                       // 12
    "  - \"name\": ignored\n"                        // 13
    "  - name: \"Power On\"\n"                       // 14
    "    # the supply first\n"                       // 15
    "    python: phases/power.py:on\n"               // 16
    "main:\n"                                        // 17
    "  - key: custom_key\n"                          // 18
    "    name: Measure\n"                            // 19
    "    python: phases/measure.py:run\n"            // 20
    "    measurements:\n"                            // 21
    "      - name: Voltage\n"                        // 22
    "        y_axis:\n"                              // 23
    "          - key: ch1\n"                         // 24
    "    ui:\n"                                      // 25
    "      components:\n"                            // 26
    "        - key: comp\n"                          // 27
    "          type: text\n"                         // 28
    "  - name: No Python\n"                          // 29
    "teardown:\n"                                    // 30
    "  - name: Measure\n"                            // 31
    "    measurements:\n"                            // 32
    "      - name: Late\n"                           // 33
    "    python: phases/measure.py:late\n";          // 34

TEST(LocationMap, LocatesOnlyTheItemsOfTheirSections) {
  const YamlLocationMap map(kProcedure);
  // `got` is filled while the table is built, so the map has to exist before the table does.
  struct Case {
    const char* what;
    Loc got;
    Loc want;
  };
  const Case cases[] = {
      {"quoted phase name (column of its first letter)", map.get_phase_location("Power On"), at(14, 12, 8)},
      {"same name later wins (teardown)", map.get_phase_location("Measure"), at(31, 11, 7)},
      {"phase without python", map.get_phase_location("No Python"), at(29, 11, 9)},
      {"measurement item never a phase", map.get_phase_location("Voltage"), std::nullopt},
      {"slot item never a phase", map.get_phase_location("Bay One"), std::nullopt},
      {"key-first plug", map.get_plug_location("dmm"), at(7, 8, 3)},
      {"name-first plug: key derived, comment dropped", map.get_plug_location("power_supply"), at(10, 9, 12)},
      {"phase key never a plug", map.get_plug_location("custom_key"), std::nullopt},
      {"axis key never a plug", map.get_plug_location("ch1"), std::nullopt},
      {"component key never a plug", map.get_plug_location("comp"), std::nullopt},
      {"python line after a comment", map.find_python_field_for_phase("Power On"), at(16, 5, 6)},
      {"next phase item ends the search", map.find_python_field_for_phase("No Python"), std::nullopt},
      {"measurement item ends the search", map.find_python_field_for_phase("Measure"), std::nullopt},
      {"unknown phase", map.find_python_field_for_phase("Nothing"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // A key-first phase is found by its name on the item's second line.
  const YamlLocationMap first_only(std::string(kProcedure).substr(0, std::string(kProcedure).find("  - name: No")));
  EXPECT_EQ(first_only.get_phase_location("Measure"), at(19, 11, 7));
  // A python location covers the key itself, hence length 6, not the path after it.
  EXPECT_EQ(first_only.find_python_field_for_phase("Measure"), at(20, 5, 6));
}

TEST(LocationMap, LineShapes) {
  struct Case {
    const char* what;
    std::string text;
    std::string phase;
    Loc location;
    Loc python;
  };
  // Columns are byte offsets plus one. With a tab indent, one byte of indent and `- name: ` put T
  // at column 10; the ideographic space is three bytes in UTF-8, so U lands at column 12. The last
  // two texts hold item lines outside the phase sections, one inside a block scalar, and must give
  // nothing.
  const Case cases[] = {
      {"no indent, single quotes", "main:\n- name: 'A b'\n  python: x.py\n", "A b", at(2, 10, 3), at(3, 3, 6)},
      {"empty name records nothing", "main:\n  - name:\n  - name: \"\"\n", "", std::nullopt, std::nullopt},
      {"CRLF line ends", "main:\r\n  - name: P\r\n    python: p.py\r\n", "P", at(2, 11, 1), at(3, 5, 6)},
      {"tab indent counts one byte", "main:\n\t- name: T\n\t  python: t\n", "T", at(2, 10, 1), at(3, 4, 6)},
      {"ideographic space indent counts three bytes", "main:\n\xE3\x80\x80- name: U\n", "U", at(2, 12, 1),
       std::nullopt},
      {"unquoted value ends at a comment", "main:\n  - name: Power On  # bench\n", "Power On", at(2, 11, 8),
       std::nullopt},
      {"quoted value then a comment", "main:\n  - name: \"a # b\" # c\n", "a # b", at(2, 12, 5), std::nullopt},
      {"a hash inside a word stays", "main:\n  - name: C#1\n", "C#1", at(2, 11, 3), std::nullopt},
      {"next section ends the python search", "main:\n  - name: A\nplugs:\n  - python: x\n", "A", at(2, 11, 1),
       std::nullopt},
      {"final line without line feed", "main:\n  - name: Z", "Z", at(2, 11, 1), std::nullopt},
      {"item value on later line after bare dash", "main:\n  -\n    name: D\n    python: d\n", "D", at(3, 11, 1),
       at(4, 5, 6)},
      {"other sections register nothing", "unit:\n  sub_units:\n    - name: S\n", "S", std::nullopt, std::nullopt},
      {"block text of a description", "description: |\n  - name: Q\nmain: []\n", "Q", std::nullopt, std::nullopt},
  };
  // Each text gets its own map, and both lookups run even where nothing is expected, so a stray
  // python match shows up as well.
  for (const Case& c : cases) {
    const YamlLocationMap map(c.text);
    EXPECT_EQ(map.get_phase_location(c.phase), c.location) << c.what;
    EXPECT_EQ(map.find_python_field_for_phase(c.phase), c.python) << c.what;
  }
}

// The same text with CRLF line ends gives the same locations.
TEST(LocationMap, CrlfEqualsLf) {
  // The extra byte goes in just before each line feed, after the text that is measured, so no line
  // number or column may move.
  std::string crlf;
  for (char ch : kProcedure) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  const YamlLocationMap lf_map(kProcedure), crlf_map(crlf);
  // Measure and No Python have no python line to find, so for them both maps must agree on
  // std::nullopt; Power On compares a real location.
  for (const char* name : {"Power On", "Measure", "No Python"}) {
    EXPECT_EQ(lf_map.get_phase_location(name), crlf_map.get_phase_location(name)) << name;
    EXPECT_EQ(lf_map.find_python_field_for_phase(name), crlf_map.find_python_field_for_phase(name)) << name;
  }
  EXPECT_EQ(lf_map.get_plug_location("dmm"), crlf_map.get_plug_location("dmm"));
}

}  // namespace
}  // namespace zr::validation
