/*
 * Checks that plug instances are told apart by plug key and slot, while their display texts may
 * collide.
 */
#include "plugs/instance_key.h"

#include <gtest/gtest.h>

#include <set>

namespace zr::plugs {
namespace {

TEST(InstanceKey, TextIsForDisplayTheKeyIsThePair) {
  EXPECT_EQ(InstanceKey::all("dmm").text(), "dmm");
  EXPECT_EQ(InstanceKey::each("psu", "slot_a").text(), "psu_slot_a");
  // An empty slot id is still a slot, so the underscore stays.
  EXPECT_EQ(InstanceKey::each("psu", "").text(), "psu_");
  // Equal texts, different instances.
  const std::set<InstanceKey> keys = {InstanceKey::each("psu", "x_a"), InstanceKey::each("psu_x", "a"),
                                      InstanceKey::all("dmm_a"), InstanceKey::each("dmm", "a")};
  // Four keys share two texts; a set ordered by text would hold 2.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(InstanceKey::each("psu", "x_a").text(), InstanceKey::each("psu_x", "a").text());
  EXPECT_EQ(InstanceKey::all("dmm_a").text(), InstanceKey::each("dmm", "a").text());
  EXPECT_TRUE(InstanceKey::all("dmm").is_shared());
  EXPECT_FALSE(InstanceKey::each("dmm", "a").is_shared());
}

}  // namespace
}  // namespace zr::plugs
