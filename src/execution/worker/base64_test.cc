/*
 * Two tables drive decode_base64(): one pairs texts with their exact bytes, the other pairs
 * refused texts with the whole error message. Each failure prints its input, so the row at fault
 * can be told apart.
 */
#include "execution/worker/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::execution::worker {
namespace {

TEST(Base64, DecodesStandardPaddedText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The row with a zero byte passes its length, 2, because a plain literal would end at that zero.
  const std::vector<Case> cases = {
      {"", ""},
      {"AAE=", std::string("\x00\x01", 2)},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = decode_base64(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Base64, RefusesAnythingElse) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The length is checked before the symbols, so five-byte "Zm9v\n" reports padding and never
  // names the line feed.
  const std::vector<Case> cases = {
      {"AAE", "Invalid padding"},       // the "=" left off
      {"Zg=", "Invalid padding"},
      {"Zg=a", "Invalid padding"},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v\n", "Invalid padding"},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm 9", "Invalid symbol 32, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const Case& c : cases) {
    Result<std::string> r = decode_base64(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace zr::execution::worker
