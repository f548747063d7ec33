/*
 * Checks UUID generation, parsing, hashing and ordering, using fresh random ids as well as fixed
 * texts. The generator supplies the inputs and to_string() gives the text that parse() must read
 * back. A parse result is tested for success before it is dereferenced, and for failure before its
 * error is read.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace zr {
namespace {

TEST(Uuid, V4IsRandomLowerCaseHyphenated) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid id = new_uuid_v4();
    std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    // With hyphens at 8, 13, 18 and 23, index 14 opens the third group and 19 the fourth.
    EXPECT_EQ(text[14], '4') << text;  // version
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // variant
    for (size_t k = 0; k < text.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) EXPECT_EQ(text[k], '-');
      else EXPECT_NE(std::string("0123456789abcdef").find(text[k]), std::string::npos) << text;
    }
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Uuid, ParseRoundTripsAndRefusesOtherShapes) {
  Uuid id = new_uuid_v4();
  auto back = Uuid::parse(id.to_string());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, id);

  auto upper = Uuid::parse("1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->to_string(), "1b4e28ba-2fa1-41d2-883f-0016d3cca427");

  // The last three keep the length of 36, so only a check of the characters themselves refuses
  // them.
  for (const char* bad : {"", "1b4e28ba2fa141d2883f0016d3cca427", "1b4e28ba-2fa1-41d2-883f-0016d3cca42",
                          "1b4e28ba-2fa1-41d2-883f-0016d3cca4277", "1b4e28ba-2fa1-41d2-883f_0016d3cca427",
                          "1b4e28ba-2fa1-41d2-883f-0016d3cca42g", "{b4e28ba-2fa1-41d2-883f-0016d3cca427"}) {
    auto r = Uuid::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid UUID: ") + bad);
  }
}

TEST(Uuid, NilHashAndOrder) {
  Uuid nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(nil.to_string(), "00000000-0000-0000-0000-000000000000");
  Uuid a = new_uuid_v4();
  EXPECT_FALSE(a.is_nil());
  // The second `a` collapses only if hash and equality agree.
  std::unordered_set<Uuid> set{a, a, nil};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_LT(nil, a);
}

}  // namespace
}  // namespace zr
