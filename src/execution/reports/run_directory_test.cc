/*
 * Checks the names built for run directories and attachment files against literal expected
 * strings. The tests walk tables of inputs, and the directory cases share one fixed local time, so
 * differences between them come from the run id and the slot alone.
 */
#include "execution/reports/run_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace zr::execution::reports {
namespace {

using namespace std::string_literals;

std::tm march_7_2025_142501() {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March. The one-digit month,
  // day and second exercise the zero padding.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_sec = 1;
  return t;
}

TEST(RunDirectoryName, DateRunIdPrefixAndSafeSlot) {
  struct Case {
    const char* run_id;
    std::optional<std::string> slot;
    std::string want;
  };
  // The run id is cut by characters, not bytes: "äöüßéèñç" takes 16 bytes in UTF-8 and stays
  // whole. An empty slot is not an absent one, as it still adds the trailing "_".
  const Case cases[] = {
      {"9f3c2a1b-0000-4000-8000-000000000000", "bench-a", "2025-03-07_142501_RUN_9f3c2a1b_bench-a"},
      {"9f3c2a1b-0000-4000-8000-000000000000", std::nullopt, "2025-03-07_142501_RUN_9f3c2a1b"},
      {"abc", "s", "2025-03-07_142501_RUN_abc_s"},
      {"", std::nullopt, "2025-03-07_142501_RUN_"},
      {"äöüßéèñç-rest", "x", "2025-03-07_142501_RUN_äöüßéèñç_x"},
      {"12/45/78-9", std::nullopt, "2025-03-07_142501_RUN_12_45_78"},
      {"9f3c2a1b", "../../etc", "2025-03-07_142501_RUN_9f3c2a1b_.._.._etc"},
      {"9f3c2a1b", "..", "2025-03-07_142501_RUN_9f3c2a1b__.."},
      {"9f3c2a1b", "a\\b\0c"s, "2025-03-07_142501_RUN_9f3c2a1b_a_b_c"},
      {"9f3c2a1b", "", "2025-03-07_142501_RUN_9f3c2a1b_"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_directory_name(march_7_2025_142501(), c.run_id, c.slot), c.want);
}

TEST(SafeNameComponent, ReplacesSeparatorsAndNulAndGuardsDotNames) {
  struct Case {
    std::string name;
    std::string want;
  };
  // The s suffix keeps the NUL inside the string; a plain literal would end there on conversion.
  const Case cases[] = {
      {"scope.png", "scope.png"},
      {"Prüfbericht 1.pdf", "Prüfbericht 1.pdf"},
      {".", "_."},
      {"..", "_.."},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"../x", ".._x"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b", "a_b"},
      {"a\0b"s, "a_b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_name_component(c.name), c.want) << c.name;
  EXPECT_EQ(attachment_file_name("4e0c7d21", "scope.png"), "4e0c7d21_scope.png");
  EXPECT_EQ(attachment_file_name("4e0c7d21", "../../x"), "4e0c7d21_.._.._x");
  // The name is guarded before it is joined, so ".." becomes "_.." and two underscores meet.
  EXPECT_EQ(attachment_file_name("4e0c7d21", ".."), "4e0c7d21__..");
}

}  // namespace
}  // namespace zr::execution::reports
