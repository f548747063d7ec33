/*
 * Tests the UTF-8 helpers at the edges of their ranges, by exhaustive loops where the input space
 * is small enough and by tables elsewhere. Most inputs are spelled as byte escapes or built with
 * utf8(), which wraps append_utf8(). The encoder therefore supports many other tests, and its own
 * fixed byte results are checked near the end. Round trips then tie encoder, decoder and validator
 * together, so a change to one that the others do not follow shows up here.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zr::unicode {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

TEST(UnicodeWhiteSpace, ExactlyTheListedCodePoints) {
  const std::vector<char32_t> listed = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                        0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                        0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                        0x3000};
  size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) ++count;
  }
  // An equal count over the whole code space, together with the loop below finding each listed
  // value, proves that no unlisted code point is accepted.
  EXPECT_EQ(count, listed.size());
  for (char32_t c : listed) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  // Near misses: information separators, Mongolian vowel separator, zero
  // width space, byte order mark.
  for (char32_t c : {0x1Cu, 0x1Fu, 0x180Eu, 0x200Bu, 0xFEFFu}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

// The cases exercise both scans. The backward one has to step over continuation bytes to find
// where the last character starts: for " \xE2\x82" it reaches E2, finds the sequence incomplete
// and keeps both bytes.
TEST(UnicodeTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::string nbsp = utf8(0xA0), ideo = utf8(0x3000), nel = utf8(0x85);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {nbsp + "x" + ideo + nel, "x"},
      {"a" + nbsp + "b", "a" + nbsp + "b"},
      {ideo + nbsp, ""},
      {utf8(0x200B) + "x", utf8(0x200B) + "x"},  // zero width space is not white space
      {" \xE2\x82", "\xE2\x82"},                 // an ill-formed tail stops the trim
      {" \x80 ", "\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(UnicodeCharCount, CountsScalarValues) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  // Ten bytes, four of them continuation bytes, leave six characters.
  EXPECT_EQ(char_count("h\xC3\xA9llo\xF0\x9F\x98\x80"), 6u);  // héllo + emoji
  EXPECT_EQ(char_count(utf8(0x10FFFF) + utf8(0x800)), 2u);
}

TEST(UnicodeValidity, StrictRanges) {
  struct Case {
    // A std::string rather than a C string, so that a case can contain a NUL byte.
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC2\x80", true},                 // U+0080
      {"\xDF\xBF", true},                 // U+07FF
      {"\xE0\xA0\x80", true},             // U+0800
      {"\xED\x9F\xBF", true},             // U+D7FF
      {"\xEE\x80\x80", true},             // U+E000
      {"\xF0\x90\x80\x80", true},         // U+10000
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {std::string("a\0b", 3), true},     // NUL is a scalar value
      {"\xC0\x80", false},                // overlong NUL
      {"\xC1\xBF", false},                // overlong
      {"\xE0\x9F\xBF", false},            // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},        // overlong U+FFFF
      {"\xED\xA0\x80", false},            // surrogate U+D800
      {"\xED\xBF\xBF", false},            // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},        // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                    // lone continuation byte
      {"\xE2\x82", false},                // truncated
      {"\xF0\x9F\x98", false},
      {"ok\xC3", false},
  };
  // Many cases are not valid text, so the failure message prints them in escaped form.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(UnicodeValidity, EveryScalarValueRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // append_utf8() writes surrogates as U+FFFD, so they cannot come back as themselves.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = utf8(c);
    ASSERT_TRUE(is_valid_utf8(s)) << std::hex << static_cast<uint32_t>(c);
    size_t pos = 0;
    ASSERT_EQ(decode_next(s, pos), c);
    // One decode must consume the whole encoding, whether it is one byte or four.
    ASSERT_EQ(pos, s.size());
  }
}

TEST(UnicodeValidity, EveryThreeByteSequenceAgreesWithTheEncoder) {
  // A byte string is valid exactly when it is the encoding of what it decodes to.
  for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      for (unsigned b2 = 0; b2 <= 0xFF; ++b2) {
        // Lead bytes start at 0x80, but the later bytes take all values, so strings such as a
        // two-byte character followed by ASCII are covered too.
        const std::string s = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)};
        std::string reencoded;
        size_t pos = 0;
        while (pos < s.size()) append_utf8(reencoded, decode_next(s, pos));
        // An ill-formed part is re-encoded as EF BF BD, which differs from the bytes it replaces,
        // so equality holds only for valid input.
        ASSERT_EQ(is_valid_utf8(s), reencoded == s) << b0 << ' ' << b1 << ' ' << b2;
      }
    }
  }
}

// A subpart ends at the first byte that cannot continue the sequence. In the second case F1 80 80
// is cut off by E1, E1 80 by C2, and C2 by "b", which gives three replacements before the "b". In
// E0 80 AF the second byte must be at least A0, so E0 stands alone and each following byte is
// replaced separately.
TEST(UnicodeLossy, OneReplacementPerMaximalSubpart) {
  const std::string r = utf8(0xFFFD);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"valid \xC3\xA9", "valid \xC3\xA9"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF0\x9F\x98", r},
      {"\xE2\x82", r},
      {"ab\xFF", "ab" + r},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"\xE2\x82x\xF0\x9F\x98\x80", r + "x\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(to_lossy_utf8(c.in)));
  }
}

// The ASCII-only rows take the path without ICU; the others need its full mapping. Lower and upper
// case are not inverses: the Kelvin sign lowers to "k" but stays itself in upper case. Sigma
// depends on position, so the first one lowers to CF 83 and the last to CF 82.
TEST(UnicodeCase, FullMappingInTheRootLocale) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // Été
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                            // U+0130 (no Turkish rule)
      {"I", "i", "I"},                                                  // no dotless i
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},              // ß
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                           // ﬁ ligature
      {"\xE2\x84\xAA", "k", "\xE2\x84\xAA"},                            // KELVIN SIGN
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3"},  // final sigma
      {"\xCE\x90", "\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},             // U+0390 grows threefold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
}

// Forces the second attempt in map_case(). The 10'000 input bytes get a first buffer of 10'000 +
// 5'000 + 16 = 15'016 bytes, but the result needs 30'000, so ICU reports an overflow and the call
// is repeated at the reported length. Short inputs never get there because of the 16 spare bytes.
TEST(UnicodeCase, LongTextThatGrowsOnEveryCharacter) {
  std::string in, upper;
  for (int i = 0; i < 5000; ++i) {
    in += "\xCE\x90";
    upper += "\xCE\x99\xCC\x88\xCC\x81";
  }
  EXPECT_EQ(to_upper(in), upper);
}

TEST(UnicodeCase, ConcurrentThreadsEachUseTheirOwnMapper) {
  std::vector<std::jthread> threads;
  // Sized before any thread starts, so no element moves, and each thread writes only its own one;
  // that is why no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 500; ++i) {
        // The literal is split because a hex escape would otherwise swallow the "ABC" as further
        // digits.
        if (to_lower("\xC3\x80\xC3\x89" "ABC") != "\xC3\xA0\xC3\xA9" "abc") ++failures[t];
        if (to_upper("stra\xC3\x9F" "e") != "STRASSE") ++failures[t];
      }
    });
  }
  // The counts may be read only after this. It also ends the threads before the vector they write
  // to, which is declared later and so destroyed first.
  threads.clear();  // joins
  for (int f : failures) EXPECT_EQ(f, 0);
}

// Besides the two refused values, this pins exact bytes: 0x7F is the last one-byte value, and
// 0x20AC splits into 2, 0x02 and 0x2C, giving E2 82 AC.
TEST(UnicodeEncoding, AppendRefusesNonScalarValues) {
  EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x7F), "\x7F");
  EXPECT_EQ(utf8(0x20AC), "\xE2\x82\xAC");
}

TEST(UnicodeEncoding, DecodeNextSkipsIllFormedSubpartsWithinBounds) {
  // E2 82 lacks its third byte because "a" follows, so both bytes are skipped as one; the final F0
  // has nothing after it and counts as one byte.
  const std::string s = "\xE2\x82" "a\xF0";
  size_t pos = 0;
  EXPECT_EQ(decode_next(s, pos), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(decode_next(s, pos), U'a');
  EXPECT_EQ(decode_next(s, pos), 0xFFFDu);
  EXPECT_EQ(pos, s.size());
}

}  // namespace
}  // namespace zr::unicode
