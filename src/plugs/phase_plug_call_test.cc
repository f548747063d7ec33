// The whole way of a plug call: the resource manager starts the plugs, a
// job is allocated under its guard and given its ports, and a Python phase
// on a real worker calls its plugs' methods through its proxies and
// measures what they return. A shared job gets the all-slots plug.
#include <gtest/gtest.h>

#include "execution/worker/worker.h"
#include "measurements/measurement.h"
#include "plugs/guard.h"
#include "plugs/manager.h"
#include "plugs/testdata/plug_test_support.h"
#include "test_dir.h"

namespace zr::plugs {
namespace {

using namespace test_support;

// Builds a root job, with its own id as the root id. The callable is copied into the key and the
// name before the last use moves it, so that order matters. Both plugs are listed for every job,
// also for one without a slot.
execution::job::Job plug_phase_job(std::optional<std::string> slot, std::string callable) {
  execution::job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.slot_id = std::move(slot);
  j.phase_key = callable;
  j.phase_name = "Phase " + callable;
  j.runtime = execution::job::JobRuntime::Python;
  j.python_module = "phases";
  j.python_callable = std::move(callable);
  j.available_plugs = {"dmm", "psu"};
  return j;
}

TEST(PlugCallFromAPhase, APhaseMeasuresWhatItsPlugsAnswer) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  zr::test::TempDir dir;
  // Parameter names choose the plugs: "both" takes psu and dmm, "shared" takes dmm alone. The
  // expected values below fit doubling plus an offset: 3 * 2 + 1 = 7, 0.25 * 2 = 0.5 and 2 * 2 =
  // 4.
  dir.write("phases.py",
            "def both(psu, dmm, measurements):\n"
            "    measurements['v'] = psu.measure(3, offset=1)\n"
            "    measurements['i'] = dmm.measure(0.25)\n"
            "\n"
            "def shared(dmm, measurements):\n"
            "    measurements['i'] = dmm.measure(2)\n");
  shell::RecordingAppHandle app = recording_app();
  auto rm = std::make_shared<ResourceManager>(dir.path(), options_for(*python));
  rm->set_plug_scopes({{"psu", true}, {"dmm", false}});
  const PlugConfigs configs = {{"psu", fixture("ReadyPlug")}, {"dmm", fixture("ReadyPlug")}};
  ASSERT_TRUE(rm->create_procedure_plugs(configs, {}, &app));
  ASSERT_TRUE(rm->create_slot_plugs("a", configs, {}, &app));

  execution::worker::Worker worker(0, dir.path().string(), kSecret);
  ASSERT_TRUE(worker.start_with_python(python->string(), &app));

  struct Case {
    std::optional<std::string> slot;
    std::string callable;
    PlugPorts::size_type ports;
    std::vector<std::pair<std::string, double>> measured;
  };
  // The job in slot a gets two ports. The job without a slot gets one, because psu is per slot and
  // is left out.
  for (const Case& c : {Case{"a", "both", 2, {{"v", 7.0}, {"i", 0.5}}}, Case{std::nullopt, "shared", 1, {{"i", 4.0}}}}) {
    execution::job::Job job = plug_phase_job(c.slot, c.callable);
    // Declared outside the guard's block so that the result can be checked after the allocation
    // has been released.
    Result<execution::job::JobResult> result = std::unexpected(std::string("not run"));
    {
      // The guard holds the allocation while the job runs and releases it at the closing brace,
      // which the empty list after the block confirms.
      ResourceGuard guard = *allocate_with_guard(rm, job.id, job.available_plugs);
      Result<PlugPorts> ports = rm->start_plug_services_for_slot(job.id, configs, job.slot_id);
      ASSERT_TRUE(ports) << ports.error();
      EXPECT_EQ(ports->size(), c.ports);
      result = worker.execute_job(job, {.app = &app, .plug_endpoints = *ports});
      // The use counts go down first, while the job's allocation record still exists.
      rm->stop_plug_services_for_slot(job.id, job.slot_id);
    }
    EXPECT_TRUE(rm->allocations().empty());
    ASSERT_TRUE(result) << result.error();
    // The error is dereferenced only when the comparison fails, and then it holds a value.
    EXPECT_EQ(result->error, std::nullopt) << *result->error;
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(result->measurements.size(), c.measured.size()) << c.callable;
    for (size_t i = 0; i < c.measured.size(); ++i) {
      EXPECT_EQ(result->measurements[i].name, c.measured[i].first);
      EXPECT_EQ(result->measurements[i].value, measurements::MeasurementValue::numeric(c.measured[i].second));
    }
  }
  worker.shutdown();
  ASSERT_TRUE(rm->destroy_each_scope_plugs("a", &app));
  ASSERT_TRUE(rm->destroy_all_scope_plugs(&app));
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

}  // namespace
}  // namespace zr::plugs
