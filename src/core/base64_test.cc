/*
 * Checks the encoder and the strict decoder against known pairs, all 256 byte values and malformed
 * texts.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(Base64, RoundTripsEveryTailLengthAndRefusesMalformedText) {
  const std::pair<std::string, std::string> known[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [bytes, text] : known) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64_strict(text).value(), bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(decode_base64_strict(encode_base64(all)).value(), all);
  // "Zg=", "Zm 9v" and "Zm9v\n" fail on their length; the other three have '=' in a place where
  // padding is not accepted.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Z=g="})
    EXPECT_EQ(decode_base64_strict(bad).error(), "invalid Base64 text") << bad;
}

}  // namespace
}  // namespace zr
