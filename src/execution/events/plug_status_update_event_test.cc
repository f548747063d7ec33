/*
 * Checks the JSON and debug texts of plug status events against literal strings, then walks the
 * enumerations to tie each status to its two names. The name arrays are matched to the enumerators
 * by position alone, so these tests are what notices a shifted entry.
 */
#include "execution/events/plug_status_update_event.h"

#include <gtest/gtest.h>

#include "doc/json.h"

namespace zr::execution::events {
namespace {

TEST(PlugStatusUpdateEvent, JsonAndDebugRendering) {
  struct Case {
    PlugStatusUpdateEvent event;
    std::string json;
    std::string debug;
  };
  // The rows cover a shared instance without a slot, a slot's own instance, and a name holding
  // quotes and a newline. In the raw strings \n is a backslash and an n, so the last row expects
  // the newline escaped in both renderings.
  const std::vector<Case> cases = {
      {{"dmm", "Multimeter", PlugScope::All, std::nullopt, PlugStage::Setup, PlugStatusValue::Active},
       R"({"plug_key":"dmm","plug_name":"Multimeter","scope":"all","slot_id":null,"stage":"setup","status":"active"})",
       R"(PlugStatusUpdateEvent { plug_key: "dmm", plug_name: "Multimeter", scope: All, slot_id: None, stage: Setup, status: Active })"},
      {{"psu_a", "psu", PlugScope::Each, "a", PlugStage::Teardown, PlugStatusValue::Skipped},
       R"({"plug_key":"psu_a","plug_name":"psu","scope":"each","slot_id":"a","stage":"teardown","status":"skipped"})",
       R"(PlugStatusUpdateEvent { plug_key: "psu_a", plug_name: "psu", scope: Each, slot_id: Some("a"), stage: Teardown, status: Skipped })"},
      {{"m", "say \"hi\"\n", PlugScope::All, std::nullopt, PlugStage::Manual, PlugStatusValue::Destructing},
       R"({"plug_key":"m","plug_name":"say \"hi\"\n","scope":"all","slot_id":null,"stage":"manual","status":"destructing"})",
       R"(PlugStatusUpdateEvent { plug_key: "m", plug_name: "say \"hi\"\n", scope: All, slot_id: None, stage: Manual, status: Destructing })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc::write_json(c.event.to_json()), c.json);
    EXPECT_EQ(c.event.debug_string(), c.debug);
  }
}

TEST(PlugStatusUpdateEvent, EnumerationNamesInDeclaredOrder) {
  // Listed by hand in declared order, so an enumerator added later is not covered until it is
  // entered here as well.
  const PlugStatusValue all[] = {PlugStatusValue::Idle,        PlugStatusValue::Initializing, PlugStatusValue::Active,
                                 PlugStatusValue::Destructing, PlugStatusValue::Error,        PlugStatusValue::Skipped};
  // Joining the names into one string checks all six and their order with a single comparison;
  // each name leaves a trailing space, which the expected texts include.
  std::string texts, debug;
  for (PlugStatusValue v : all) {
    texts += std::string(to_string(v)) + " ";
    debug += std::string(debug_name(v)) + " ";
  }
  EXPECT_EQ(texts, "idle initializing active destructing error skipped ");
  EXPECT_EQ(debug, "Idle Initializing Active Destructing Error Skipped ");
  EXPECT_EQ(to_string(PlugStage::Manual), "manual");
  EXPECT_EQ(debug_name(PlugScope::Each), "Each");
}

}  // namespace
}  // namespace zr::execution::events
