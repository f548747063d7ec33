/*
 * Two jobs mark the ends of the range for build_job_command(): one with its optional parts filled
 * in and one with next to none. Fields are read back from the message, with presence checked apart
 * from value where absence has a meaning. Both call it without a base, so the previous results
 * travel as the whole set.
 */
#include "execution/worker/job_command.h"
#include "grpc_process/socket_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace zr::execution::worker {
namespace {

using features::operator_ui::ComponentType;
using features::operator_ui::ComponentValue;
using features::operator_ui::UiComponent;

// The least a Python job needs here; retry limit 3 is small enough to pass through unchanged.
job::Job python_job() {
  job::Job j;
  j.id = new_uuid_v4();
  j.slot_id = "A";
  j.phase_key = "power";
  j.phase_name = "Power on";
  j.python_module = "phases";
  j.python_callable = "power_on";
  j.retry_limit = 3;
  return j;
}

TEST(BuildJobCommand, AJobWithEverything) {
  job::Job j = python_job();
  UiComponent a;
  a.key = "ok";
  a.type = ComponentType::Switch;
  // The first component has a label and no value, the second a value and no label, so each
  // optional field is seen both set and unset.
  a.label = "Looks fine?";
  UiComponent b;
  b.key = "note";
  b.type = ComponentType::ArtificialHorizon;
  b.value = ComponentValue{std::vector<std::string>{"x", "y"}};
  j.ui_config.components = {a, b};
  j.timeout_ms = 0;
  j.retry_count = 1;
  // 2^40 does not fit in 32 bits and must arrive as 4294967295, not wrapped to 0.
  j.retry_limit = uint64_t{1} << 40;
  types::UnitInfo unit;
  unit.serial_number = "SN1";
  unit.batch_number = "B7";
  // The command builder does not copy `status`, so nothing below expects it.
  unit.status = "active";
  j.unit_info = unit;
  j.previous_results = {{"setup", R"({"duration_ms":5,"outcome":"pass"})"}};

  ::worker::JobCommand c = build_job_command(j, {{"Bench PSU", 50123}, {"dmm", 50200}});
  EXPECT_EQ(c.job_id(), j.id.to_string());
  EXPECT_EQ(c.slot_id(), "A");
  EXPECT_EQ(c.phase_name(), "Power on");
  EXPECT_EQ(c.module(), "phases");
  EXPECT_EQ(c.callable_name(), "power_on");
  ASSERT_EQ(c.plug_endpoints_size(), 2);
  // "Bench PSU" is looked up under its Python identifier, while "dmm" is already one and stays as
  // it is.
  EXPECT_EQ(c.plug_endpoints().at("bench_psu"), grpc_process::socket_address(50123));
  EXPECT_EQ(c.plug_endpoints().at("dmm"), grpc_process::socket_address(50200));
  ASSERT_EQ(c.ui_config().components_size(), 2);
  EXPECT_EQ(c.ui_config().components(0).key(), "ok");
  EXPECT_EQ(c.ui_config().components(0).type(), "switch");
  EXPECT_EQ(c.ui_config().components(0).label(), "Looks fine?");
  EXPECT_FALSE(c.ui_config().components(0).has_value_json());
  EXPECT_EQ(c.ui_config().components(1).type(), "artificial_horizon");
  EXPECT_FALSE(c.ui_config().components(1).has_label());
  // A list value arrives as compact JSON text, without blanks after the comma.
  EXPECT_EQ(c.ui_config().components(1).value_json(), R"(["x","y"])");
  ASSERT_TRUE(c.has_timeout_ms());  // 0 is a time-out too
  EXPECT_EQ(c.timeout_ms(), 0u);
  EXPECT_EQ(c.retry_count(), 1u);
  EXPECT_EQ(c.retry_limit(), 4294967295u);
  ASSERT_TRUE(c.has_unit_info());
  EXPECT_EQ(c.unit_info().serial_number(), "SN1");
  EXPECT_EQ(c.unit_info().batch_number(), "B7");
  EXPECT_FALSE(c.unit_info().has_part_number());
  EXPECT_EQ(c.unit_info().sub_units_size(), 0);
  // The stored text is passed on as it stands, not parsed and written again.
  EXPECT_EQ(c.previous_results().at("setup"), R"({"duration_ms":5,"outcome":"pass"})");
}

TEST(BuildJobCommand, ASharedJobWithNothing) {
  job::Job j = python_job();
  j.slot_id.reset();
  ::worker::JobCommand c = build_job_command(j, {{"My Plug", 1}, {"my_plug", 2}});
  EXPECT_EQ(c.slot_id(), "<shared>");
  // Two keys with one identifier give one entry.
  ASSERT_EQ(c.plug_endpoints_size(), 1);
  // Capital "M" sorts before small "m", so "My Plug" is written first and port 2 of "my_plug"
  // replaces port 1.
  EXPECT_EQ(c.plug_endpoints().at("my_plug"), grpc_process::socket_address(2));
  // The form is present even without components, unlike the time-out and the unit, which are left
  // out.
  EXPECT_TRUE(c.has_ui_config());
  EXPECT_EQ(c.ui_config().components_size(), 0);
  EXPECT_FALSE(c.has_timeout_ms());
  EXPECT_EQ(c.retry_count(), 0u);
  EXPECT_EQ(c.retry_limit(), 3u);
  EXPECT_FALSE(c.has_unit_info());
  EXPECT_EQ(c.previous_results_size(), 0);
}

}  // namespace
}  // namespace zr::execution::worker
