/*
 * Feeds JSON texts through the parser and the unit reader and compares the resulting unit, or the
 * exact refusal message, with what each table row expects. The writing test compares the tree and
 * stream writers with fixed text, then reads the written text back. Message wording and member
 * order are thus both pinned by these tests.
 */
#include "execution/types/unit_info.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "doc/json.h"

namespace zr::execution::types {
namespace {

// Joins parsing and decoding so that a test can start from plain text.
serde::DResult<UnitInfo> read(std::string_view json) {
  auto node = doc::parse_json(json);
  // The prefix sets a malformed document apart from a refusal by the unit reader, so a typing slip
  // in a table row cannot pass for an expected message.
  if (!node) return std::unexpected(serde::DecodeError{"document: " + node.error(), "", {}});
  serde::Ctx c(doc::Format::Json);
  return UnitInfo::read(c, *node);
}

// Every optional member stays absent; tests set the ones they need on the result.
UnitInfo status_only(std::string status) {
  UnitInfo u;
  u.status = std::move(status);
  return u;
}

TEST(UnitInfo, Reads) {
  UnitInfo full;
  full.serial_number = "SN-1";
  // An empty text must come back as a present value, not as an absent one, and the spaces around
  // the B below must survive, because reading neither trims nor validates.
  full.part_number = "";
  full.revision_number = " B ";
  full.batch_number = "42";
  full.sub_units = std::map<std::string, std::string>{{"battery", "B-7"}, {"main_board", "MB 1"}};
  full.status = "complete";
  UnitInfo serial_only = status_only("active");
  serial_only.serial_number = "SN";

  struct Case {
    const char* json;
    UnitInfo want;
  };
  // The rows cover missing and null members giving the same unit, names that differ in case being
  // skipped as unknown, members out of order, and the array form. The two rows that expect `full`
  // give the same values in object and array form, so the two forms must agree.
  const Case cases[] = {
      {R"({"status":"active"})", status_only("active")},
      {R"({"status":""})", status_only("")},
      {R"({"serial_number":null,"part_number":null,"revision_number":null,"batch_number":null,)"
       R"("sub_units":null,"status":"active"})",
       status_only("active")},
      {R"({"Serial_Number":"x","other":{"a":[1,2]},"status":"active","extra":null})", status_only("active")},
      {R"({"status":"complete","sub_units":{"main_board":"MB 1","battery":"B-7"},"batch_number":"42",)"
       R"("revision_number":" B ","part_number":"","serial_number":"SN-1"})",
       full},
      {R"(["SN",null,null,null,null,"active"])", serial_only},
      {R"(["SN-1",""," B ","42",{"battery":"B-7","main_board":"MB 1"},"complete"])", full},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    // ASSERT leaves the test at the first refused document, since `*r` below needs a value.
    ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

TEST(UnitInfo, RefusesWithTheReadersMessage) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A repeated name is refused even when its second value is null, so null does not count as not
  // given. An array is accepted for the unit itself but not for `sub_units`, and a null serial
  // number inside `sub_units` is refused although a null top-level number is fine. Array rows with
  // five, zero and seven values bracket the required six.
  const Case cases[] = {
      {R"({})", "missing field `status`"},
      {R"({"serial_number":"SN"})", "missing field `status`"},
      {R"({"Status":"active"})", "missing field `status`"},
      {R"({"status":null})", "invalid type: null, expected a string"},
      {R"({"status":"a","status":"b"})", "duplicate field `status`"},
      {R"({"serial_number":"a","serial_number":null,"status":"b"})", "duplicate field `serial_number`"},
      {R"({"serial_number":5,"status":"a"})", "invalid type: integer `5`, expected a string"},
      {R"({"sub_units":["a"],"status":"a"})", "invalid type: sequence, expected a map"},
      {R"({"sub_units":{"a":1},"status":"a"})", "invalid type: integer `1`, expected a string"},
      {R"({"sub_units":{"a":null},"status":"a"})", "invalid type: null, expected a string"},
      {R"(["SN",null,null,null,null])", "invalid length 5, expected struct UnitInfo with 6 elements"},
      {R"([])", "invalid length 0, expected struct UnitInfo with 6 elements"},
      {R"(["SN",null,null,null,null,"active","x"])", "trailing characters"},
      {R"([1,null,null,null,null,"active"])", "invalid type: integer `1`, expected a string"},
      {R"("active")", "invalid type: string \"active\", expected struct UnitInfo"},
      {R"(null)", "invalid type: null, expected struct UnitInfo"},
      {R"(true)", "invalid type: boolean `true`, expected struct UnitInfo"},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r) << c.json;
    // Only the message is compared here; the path has its own check after the loop.
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
  // The path names the member that failed.
  EXPECT_EQ(read(R"({"sub_units":{"a":1},"status":"a"})").error().path, "sub_units.a");
}

TEST(UnitInfo, WritesAllSixMembersInOrder) {
  UnitInfo u = status_only("active");
  u.serial_number = "SN-1";
  EXPECT_EQ(doc::write_json(u.to_json()),
            R"({"serial_number":"SN-1","part_number":null,"revision_number":null,"batch_number":null,)"
            R"("sub_units":null,"status":"active"})");

  // Inserted as b then a, but the map sorts its keys, so a is written first.
  u.sub_units = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  // An empty text is written as \"\" and must not turn into null.
  u.batch_number = "";
  const char* want =
      "{\n"
      "  \"serial_number\": \"SN-1\",\n"
      "  \"part_number\": null,\n"
      "  \"revision_number\": null,\n"
      "  \"batch_number\": \"\",\n"
      "  \"sub_units\": {\n"
      "    \"a\": \"1\",\n"
      "    \"b\": \"2\"\n"
      "  },\n"
      "  \"status\": \"active\"\n"
      "}";
  EXPECT_EQ(doc::write_json(u.to_json(), /*pretty=*/true), want);
  doc::JsonWriter w(/*pretty=*/true);
  // The stream writer must give the same text as the tree writer checked just above.
  u.write_json(w);
  EXPECT_EQ(w.text(), want);

  // Clearing empties the map but leaves the optional set, so an empty object is expected instead
  // of null.
  u.sub_units->clear();
  EXPECT_NE(doc::write_json(u.to_json()).find(R"("sub_units":{})"), std::string::npos);

  // The round trip runs on a unit that mixes absent numbers, an empty text and an empty map, so
  // losing any of these differences would break the equality.
  auto back = read(doc::write_json(u.to_json()));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, u);
}

}  // namespace
}  // namespace zr::execution::types
