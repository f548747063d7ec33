#include "execution/orchestrator/planning/unit_for_job.h"

#include <gtest/gtest.h>

namespace zr::execution::orchestrator::planning {
namespace {

types::UnitInfo unit(std::string serial) {
  types::UnitInfo u;
  u.serial_number = std::move(serial);
  u.status = "complete";
  return u;
}

TEST(UnitForJob, SlotsGetOnlyTheirOwnUnit) {
  UnitInfos units = {{"B", unit("SN-B")}, {"A", unit("SN-A")}};
  EXPECT_EQ(unit_for_job(units, std::string("B")), unit("SN-B"));
  // A slot without a unit never borrows another slot's.
  EXPECT_EQ(unit_for_job(units, std::string("C")), std::nullopt);
  // A shared job gets the first unit in slot order.
  EXPECT_EQ(unit_for_job(units, std::nullopt), unit("SN-A"));
  EXPECT_EQ(unit_for_job({}, std::nullopt), std::nullopt);
  EXPECT_EQ(unit_for_job({}, std::string("A")), std::nullopt);
}

}  // namespace
}  // namespace zr::execution::orchestrator::planning
