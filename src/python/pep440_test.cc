#include "python/pep440.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zr::python::pep440 {
namespace {

std::vector<std::string> split_tabs(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

// The test Python that scripts/test-python.sh prepares holds `packaging`;
// the machine's own python3 is only the fallback.
std::string case_python() {
  if (const char* p = std::getenv("ZR_TEST_PYTHON"); p && *p) return p;
  const std::filesystem::path venv = std::filesystem::path(ZR_SOURCE_DIR) / "build/pyvenv/bin/python";
  if (std::filesystem::exists(venv)) return venv.string();
  return "python3";
}

std::string run_case_generator() {
  const std::string cmd = "'" + case_python() + "' '" ZR_SOURCE_DIR "/src/python/testdata/pep440_cases.py'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << " failed";
  return text;
}

// Parsing, normal form, ordering, specifier validity and contains() against
// the answers of Python's `packaging`, printed live by
// testdata/pep440_cases.py over odd spellings, a generated grid of versions
// and every operator with wildcards, local labels and "===".
TEST(Pep440, AgreesWithPackaging) {
  const std::string text = run_case_generator();
  ASSERT_FALSE(text.empty());
  size_t counts[4] = {0, 0, 0, 0};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::vector<std::string> f = split_tabs(std::string_view(text).substr(pos, eol - pos));
    pos = eol + 1;
    ASSERT_FALSE(f.empty());
    if (f[0] == "V") {
      ASSERT_EQ(f.size(), 3u);
      auto v = Version::parse(f[1]);
      if (f[2] == "!") {
        EXPECT_FALSE(v) << "'" << f[1] << "' parsed as " << v->to_string();
      } else {
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->to_string(), f[2]) << f[1];
        // The normal form reads back as an equal version.
        EXPECT_EQ(*Version::parse(v->to_string()), *v) << f[1];
      }
      ++counts[0];
    } else if (f[0] == "O") {
      ASSERT_EQ(f.size(), 4u);
      const Version a = *Version::parse(f[1]);
      const Version b = *Version::parse(f[2]);
      const auto c = a <=> b;
      const int ours = c < 0 ? -1 : (c > 0 ? 1 : 0);
      EXPECT_EQ(std::to_string(ours), f[3]) << f[1] << " vs " << f[2];
      ++counts[1];
    } else if (f[0] == "P") {
      ASSERT_EQ(f.size(), 3u);
      auto s = Specifier::parse(f[1]);
      EXPECT_EQ(s.has_value(), f[2] == "1") << "'" << f[1] << "'";
      ++counts[2];
    } else if (f[0] == "S") {
      ASSERT_EQ(f.size(), 4u);
      auto set = SpecifierSet::parse(f[1]);
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(set->contains(std::string_view(f[2])), f[3] == "1") << "'" << f[1] << "' contains '" << f[2] << "'";
      // Without "===" the parsed version answers the same as its text.
      const bool arbitrary = f[1].find("===") != std::string::npos;
      if (auto v = Version::parse(f[2]); v && !arbitrary) {
        EXPECT_EQ(set->contains(*v), f[3] == "1") << f[1];
      }
      ++counts[3];
    } else {
      FAIL() << "unknown case kind " << f[0];
    }
  }
  EXPECT_GT(counts[0], 150u);
  EXPECT_GT(counts[1], 3000u);
  EXPECT_GT(counts[2], 150u);
  EXPECT_GT(counts[3], 30000u);
}

// What the differential table cannot show: strictness of lists, number
// limits, error texts and the kept spelling of a specifier.
TEST(Pep440, ListsAndErrors) {
  EXPECT_TRUE(SpecifierSet::parse("")->specifiers.empty());
  EXPECT_TRUE(SpecifierSet::parse("  ")->contains(std::string_view("3.9.0")));
  // The error names the first bad item (an empty one shows as '').
  struct Bad {
    const char* list;
    const char* item;
  };
  for (const Bad& b : {Bad{">=3.10,", ""}, Bad{",>=3.10", ""}, Bad{">=3.9,,<4", ""}, Bad{"^3.10", "^3.10"},
                       Bad{">=3.9, <3.13 ,~=3", "~=3"}})
    EXPECT_EQ(SpecifierSet::parse(b.list).error(), fmt::format("Invalid specifier: '{}'", b.item)) << b.list;
  EXPECT_EQ(Version::parse("1.x").error(), "Invalid version: '1.x'");
  EXPECT_TRUE(Version::parse("9223372036854775807"));
  EXPECT_FALSE(Version::parse("9223372036854775808"));
  EXPECT_FALSE(Version::parse("1.0+99999999999999999999"));

  auto s = *Specifier::parse("  ~=  3.10 ");
  EXPECT_EQ(s.op, Operator::Compatible);
  EXPECT_EQ(s.to_string(), "~=3.10");
  EXPECT_TRUE(Specifier::parse("==3.11.*")->wildcard);
  EXPECT_TRUE(Specifier::parse("!=1.0+x")->has_local);
  EXPECT_FALSE(Specifier::parse("===foo")->version.has_value());
}

}  // namespace
}  // namespace zr::python::pep440
