/*
 * Runs each sample through both the required and the optional trimmed reader, in YAML or JSON, to
 * show where the two differ: on blank texts and on nulls.
 */
#include "procedure/schema/text_field.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using test::error_text;
using test::read_with;

TEST(TextField, TrimsWhiteSpaceAndDropsWhatIsLeftEmpty) {
  struct Case {
    doc::Format format;
    std::string text;
    std::string required;                 // read_trimmed, or its error text
    std::optional<std::string> optional;  // read_trimmed_opt
  } cases[] = {
      {doc::Format::Yaml, "'  Output Voltage  '", "Output Voltage", "Output Voltage"},
      {doc::Format::Yaml, "\"\\t\\u00a0V\\u3000\"", "V", "V"},
      {doc::Format::Yaml, "'   '", "", std::nullopt},
      {doc::Format::Yaml, "''", "", std::nullopt},
      {doc::Format::Yaml, "~", "~", std::nullopt},  // a null's literal text is a text
      {doc::Format::Yaml, "1.10", "1.10", "1.10"},
      {doc::Format::Json, R"(" a b ")", "a b", "a b"},
      {doc::Format::Json, "null", "invalid type: null, expected a string at line 1 column 4", std::nullopt},
  };
  for (const auto& k : cases) {
    auto required = read_with(k.format, k.text, read_trimmed);
    // The `required` column holds either the value or the error text, so one comparison covers
    // both outcomes; JSON null is the case that fails here.
    EXPECT_EQ(required ? *required : error_text(required), k.required) << k.text;
    auto optional = read_with(k.format, k.text, read_trimmed_opt);
    // The optional reader must succeed for every sample, nulls included, so a failure here is an
    // error and not an absent value.
    ASSERT_TRUE(optional.has_value()) << k.text << ": " << error_text(optional);
    EXPECT_EQ(*optional, k.optional) << k.text;
  }
}

}  // namespace
}  // namespace zr::procedure::schema
