/*
 * Pins the exact JSON text of a plug log line, once with every optional field set and once with
 * all of them empty.
 */
#include "execution/events/plug_log_event.h"

#include <gtest/gtest.h>

#include "doc/json.h"

namespace zr::execution::events {
namespace {

TEST(PlugLogEvent, AbsentFieldsAreNullNeverLeftOut) {
  PlugLogEvent full{"psu", "Power Supply", "a", "error", "relay fault", "2024-05-01T12:00:00.250Z", 42};
  EXPECT_EQ(doc::write_json(full.to_json()),
            R"({"plug_key":"psu","plug_name":"Power Supply","slot_id":"a","level":"error","message":"relay fault",)"
            R"("timestamp":"2024-05-01T12:00:00.250Z","line":42})");
  // The empty message is still a value and comes out as "", while the three nullopt fields come
  // out as null with their keys kept.
  PlugLogEvent bare{"dmm", "DMM", std::nullopt, "warning", "", std::nullopt, std::nullopt};
  EXPECT_EQ(doc::write_json(bare.to_json()),
            R"({"plug_key":"dmm","plug_name":"DMM","slot_id":null,"level":"warning","message":"",)"
            R"("timestamp":null,"line":null})");
}

}  // namespace
}  // namespace zr::execution::events
