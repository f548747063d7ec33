#include "python/identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::python::identifier {
namespace {

struct Case {
  std::string in, out;
};

const std::vector<Case>& worked_examples() {
  static const std::vector<Case> cases = {
      {"Measure Voltage", "measure_voltage"},
      {"  Temp\xC3\xA9rature du moteur  ", "temperature_du_moteur"},
      {"Power-On Self Test (POST)", "power_on_self_test_post"},
      {"3.3V rail", "_33v_rail"},
      {"2nd pass", "_2nd_pass"},
      {"d\xC3\xA9j\xC3\xA0-vu", "deja_vu"},
      {"\xC3\x85ngstr\xC3\xB6m", "angstrom"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "groe"},
      {"\xC3\x86\xC3\x98\xC3\x85", "aa"},
      {"x--y", "x_y"},
      {"___a__b___", "a_b"},
      {"!!!", ""},
  };
  return cases;
}

TEST(ToPythonIdentifier, WorkedExamples) {
  for (const auto& c : worked_examples()) EXPECT_EQ(to_python_identifier(c.in), c.out) << c.in;
}

TEST(ToPythonIdentifier, EdgeCases) {
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n ", ""},
      {"\xE3\x80\x80\xC2\xA0", ""},  // ideographic space, NBSP
      {".,;:()/", ""},
      {"42", "_42"},
      {"_42", "_42"},
      {"Hello\xC2\xA0World", "hello_world"},  // NBSP separates
      {"Hello\xE2\x80\x83World", "hello_world"},  // em space
      {"a.b", "ab"},
      {"a_._b", "a_b"},                         // a dropped character does not separate
      {"a - b", "a_b"},
      {"\xE2\x84\xAA" "elvin", "kelvin"},       // KELVIN SIGN lower-cases to ASCII k
      {"\xE2\x84\xAB", "a"},                    // ANGSTROM SIGN lower-cases to å
      {"\xC4\xB0stanbul", "istanbul"},          // U+0130 -> i + U+0307, the mark is dropped
      {"\xC3\x89T\xC3\x89", "ete"},             // capitals fold through their small forms
      {"\xC5\xB8", "y"},                        // Ÿ -> ÿ -> y
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 bar", "cafe_bar"},  // emoji dropped, blanks collapse
      {"Stra\xC3\x9F" "e", "strae"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B" "b", "ab"},  // zero width space is not white space
      {"a\x1F" "b", "ab"},                      // control characters outside White_Space
      {"\x80" "ab\xFF" "c\xC3", "abc"},          // ill-formed bytes are dropped
      {"9\xC3\xA9", "_9e"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_python_identifier(c.in), c.out) << c.in;
}

TEST(ToPythonIdentifier, FoldTable) {
  const std::vector<Case> cases = {
      {"\xC3\xA0\xC3\xA1\xC3\xA2\xC3\xA3\xC3\xA4\xC3\xA5\xC3\xA6", "aaaaaaa"},
      {"\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84\xC3\x85\xC3\x86", "aaaaaaa"},
      {"\xC3\xA7\xC3\x87", "cc"},
      {"\xC3\xA8\xC3\xA9\xC3\xAA\xC3\xAB", "eeee"},
      {"\xC3\xAC\xC3\xAD\xC3\xAE\xC3\xAF", "iiii"},
      {"\xC3\xB1\xC3\x91", "nn"},
      {"\xC3\xB2\xC3\xB3\xC3\xB4\xC3\xB5\xC3\xB6\xC5\x93\xC5\x92", "ooooooo"},
      {"\xC3\xB9\xC3\xBA\xC3\xBB\xC3\xBC", "uuuu"},
      {"\xC3\xBD\xC3\xBF\xC3\x9D", "yyy"},
      // Not in the table: ß ð ÷ ø þ ł ş, Greek, Cyrillic, CJK.
      {"\xC3\x9F\xC3\xB0\xC3\xB7\xC3\xB8\xC3\xBE\xC5\x82\xC5\x9F", ""},
      {"\xCE\xB1\xCE\xB2\xD0\xB4\xE4\xB8\xAD", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_python_identifier(c.in), c.out) << c.in;
}

TEST(ToPythonIdentifier, ResultIsEmptyOrValidAndIdempotent) {
  std::vector<std::string> inputs;
  for (const auto& c : worked_examples()) inputs.push_back(c.in);
  // Every text of up to two ASCII characters, plus each of them with a
  // trailing NBSP, which sends it down the non-ASCII path.
  for (int a = 0; a < 128; ++a) {
    for (int b = -1; b < 128; ++b) {
      std::string s(1, static_cast<char>(a));
      if (b >= 0) s.push_back(static_cast<char>(b));
      inputs.push_back(s);
    }
  }
  for (const auto& in : inputs) {
    const std::string once = to_python_identifier(in);
    ASSERT_TRUE(once.empty() || is_valid_python_identifier(once)) << testing::PrintToString(in);
    ASSERT_EQ(once.find("__"), std::string::npos) << testing::PrintToString(in);
    ASSERT_TRUE(once.empty() || once.back() != '_') << testing::PrintToString(in);
    for (char ch : once) ASSERT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
    ASSERT_EQ(to_python_identifier(once), once) << testing::PrintToString(in);
    ASSERT_EQ(to_python_identifier(in + "\xC2\xA0"), once) << testing::PrintToString(in);
  }
}

TEST(IsValidPythonIdentifier, AsciiOnlyKeywordsAllowed) {
  for (const char* yes : {"_", "A", "_1", "class", "def", "snake_Case9", "__init__"}) {
    EXPECT_TRUE(is_valid_python_identifier(yes)) << yes;
  }
  for (const char* no : {"", "1abc", "a-b", "a b", "\xC3\xA9t\xC3\xA9", "a.b", "x\xC3\xA9", " a"}) {
    EXPECT_FALSE(is_valid_python_identifier(no)) << no;
  }
}

}  // namespace
}  // namespace zr::python::identifier
