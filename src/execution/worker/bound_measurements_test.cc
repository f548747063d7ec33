/*
 * JSON texts are fed through extract_bound_measurements() and, in the last test, on into
 * bound_values_to_measurements(), so the conversion is tried on nodes as the parser makes them.
 * The cases cover unusable texts, both forms of "__unit__", and one value of each JSON kind.
 */
#include "execution/worker/bound_measurements.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doc/json.h"

namespace zr::execution::worker {
namespace {

using measurements::MeasurementValue;

// Adds an unrelated "ok" entry to the answer, which must not show up among the values.
std::optional<BoundAnswer> extract(std::string bound_text) {
  return extract_bound_measurements({{"ok", "true"}, {"__bound_measurements__", std::move(bound_text)}});
}

// Keeps the stored order, so comparing with a list also checks the sorting.
std::vector<std::string> keys(const BoundAnswer& b) {
  std::vector<std::string> out;
  for (const auto& [k, v] : b.values) out.push_back(k);
  return out;
}

TEST(ExtractBoundMeasurements, NothingUsable) {
  EXPECT_FALSE(extract_bound_measurements({{"ok", "true"}}));
  // "\"{}\"" is a text that holds an object; at the top level it is not parsed a second time, as
  // it would be under "__unit__".
  for (const char* text : {"", "not json", "[1]", "\"{}\"", "{} x", "{\"a\":1,\"a\":2}"}) {
    EXPECT_FALSE(extract(text)) << text;
  }
}

TEST(ExtractBoundMeasurements, ValuesAndUnit) {
  // "v" stands before "ok" in the text but is expected after it, and the blank after the closing
  // brace must be accepted.
  std::optional<BoundAnswer> b = extract(R"({"v": 3.5, "ok": true, "__unit__": {"serial_number": "SN1"}} )");
  ASSERT_TRUE(b);
  EXPECT_EQ(keys(*b), (std::vector<std::string>{"ok", "v"}));
  ASSERT_TRUE(b->unit);
  EXPECT_EQ(b->unit->serial_number, "SN1");
  EXPECT_EQ(b->unit->status, "tested");
  EXPECT_FALSE(b->unit->part_number || b->unit->sub_units);

  // "__unit__" as the text of an object; only text fields are taken.
  b = extract(R"({"__unit__": "{\"serial_number\":\"SN1\",\"part_number\":7,\"sub_units\":{\"a\":\"S-A\",\"b\":2}}"})");
  ASSERT_TRUE(b && b->unit);
  EXPECT_TRUE(b->values.empty());
  EXPECT_EQ(b->unit->serial_number, "SN1");
  EXPECT_FALSE(b->unit->part_number);
  EXPECT_EQ(b->unit->sub_units, (std::map<std::string, std::string>{{"a", "S-A"}}));

  // An unusable "__unit__" still yields the values.
  for (const char* unit : {"5", "\"not json\"", "[]"}) {
    // Doubled braces are literal ones for fmt, so unit 5 gives {"x": 1, "__unit__": 5}.
    b = extract(fmt::format(R"({{"x": 1, "__unit__": {}}})", unit));
    ASSERT_TRUE(b) << unit;
    EXPECT_FALSE(b->unit) << unit;
    EXPECT_EQ(keys(*b), std::vector<std::string>{"x"});
  }
}

TEST(BoundValuesToMeasurements, ByJsonKind) {
  std::optional<BoundAnswer> b =
      extract(R"({"n": null, "b": false, "i": 2, "f": 2.5, "s": "t", "a": [1, "x"], "o": {"z": 1, "y": 2}})");
  ASSERT_TRUE(b);
  std::vector<measurements::Measurement> ms = bound_values_to_measurements(b->values);
  ASSERT_EQ(ms.size(), 7u);
  // Keyed by name, so the comparison below does not depend on the order of the measurements.
  std::map<std::string, MeasurementValue::Kind> kinds;
  for (const auto& m : ms) {
    kinds[m.name] = m.value.kind();
    EXPECT_FALSE(m.timestamp.empty());
    EXPECT_FALSE(m.unit || m.validators || m.aggregations || m.description);
  }
  using K = MeasurementValue::Kind;
  EXPECT_EQ(kinds, (std::map<std::string, K>{{"n", K::Null}, {"b", K::Boolean}, {"i", K::Numeric}, {"f", K::Numeric},
                                             {"s", K::String}, {"a", K::Array}, {"o", K::Object}}));
  for (const auto& m : ms) {
    if (m.name == "i") {
      EXPECT_EQ(m.value, MeasurementValue::numeric(2.0));
    } else if (m.name == "o") {
      // "z" comes first in the input, so this shows that keys are sorted inside nested objects
      // too.
      EXPECT_EQ(doc::write_json(m.value.to_json()), R"({"Object":{"y":2,"z":1}})");
    }
  }
}

}  // namespace
}  // namespace zr::execution::worker
