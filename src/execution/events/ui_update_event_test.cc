/*
 * Checks that an operator interface update writes its data as a JSON string inside the JSON, and
 * that the text in that string is compact and sorted by name.
 */
#include "execution/events/ui_update_event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "doc/json.h"

namespace zr::execution::events {
namespace {

// Meant for valid literals only, since value() is taken without looking at the parse result.
doc::Node json(std::string_view text) { return doc::parse_json(text).value(); }

TEST(UiUpdateEvent, WritesSixFieldsWithDataAsCompactSortedText) {
  UiUpdateEvent e{"6f1c2b9e-8d3a-4c5b-9e7f-0a1b2c3d4e5f", "<shared>", "power", UINT64_MAX, "set_value",
                  json(R"({"value": 50, "id": "progress"})")};
  // The input names value before id, and the output has them swapped. The inner quotes are escaped
  // because data is text here, and the largest 64-bit worker_id keeps all its digits.
  EXPECT_EQ(doc::write_json(e.to_json()),
            R"({"job_id":"6f1c2b9e-8d3a-4c5b-9e7f-0a1b2c3d4e5f","slot_id":"<shared>","phase_key":"power",)"
            R"("worker_id":18446744073709551615,"action":"set_value","data":"{\"id\":\"progress\",\"value\":50}"})");
}

TEST(UiUpdateEvent, DataTexts) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"5", "5"},
      {"null", "null"},
      {"2.5", "2.5"},
      {R"("a\"b")", R"("a\"b")"},
      // Nested objects are sorted too; arrays keep their order.
      {R"({"b": [3, {"z": 1, "a": 2}], "a": {"y": true, "x": null}})",
       R"({"a":{"x":null,"y":true},"b":[3,{"a":2,"z":1}]})"},
      // A name given twice keeps its last value.
      {R"({"k": 1, "j": 0, "k": 2})", R"({"j":0,"k":2})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_sorted_json(json(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace zr::execution::events
