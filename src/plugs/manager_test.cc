// ResourceManager: allocation records and pools on their own, then plug
// instances with real plug processes: set-up, a job's ports, tear-down per
// scope in order and by force, with their events and log lines.
#include "plugs/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "grpc_process/grpc_channel.h"
#include "grpc_process/plug_call_client.h"
#include "plugs/log_targets.h"
#include "plugs/testdata/plug_test_support.h"
#include "process/program_path.h"
#include "test_dir.h"

namespace zr::plugs {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Clock = std::chrono::steady_clock;

// Turns key and class-name pairs into a config map. Assignment by key means a repeated key keeps
// the last class given.
PlugConfigs configs_of(std::initializer_list<std::pair<std::string, std::string>> plugs) {
  PlugConfigs out;
  for (const auto& [key, cls] : plugs) out[key] = fixture(cls);
  return out;
}

// Needs no plug processes: it works on the records and free pools alone. It fixes the difference
// between a key with no pool, which is passed over, and a key whose pool is empty, which blocks
// the whole allocation.
TEST(ResourceManagerAllocation, AllOrNothingOverThePools) {
  ResourceManager rm(kTestData);
  const Uuid job = new_uuid_v4();
  // No pools at all: every plug is passed over.
  Result<ResourceAllocation> a = rm.allocate_resources(job, {"psu", "dmm"});
  ASSERT_TRUE(a) << a.error();
  // Nothing was taken, yet a record for the job is still kept. That is why the release below
  // succeeds instead of reporting an unknown job.
  EXPECT_EQ(*a, (ResourceAllocation{{}, {}, job}));
  EXPECT_EQ(rm.allocations(), std::vector<ResourceAllocation>{*a});
  // The check agrees with the allocation above: a key without a pool sets no limit, even while the
  // job already holds a record for it.
  EXPECT_TRUE(rm.can_allocate_resources({"psu", "dmm"}));
  ASSERT_TRUE(rm.release_resources(job));

  const InstanceKey psu_a = InstanceKey::each("psu", "a"), psu_b = InstanceKey::each("psu", "b");
  rm.set_free_pool("psu", {psu_a, psu_b});
  // An empty pool is not the same as no pool: from here on dmm counts as managed with nothing
  // left, while "other" stays unmanaged.
  rm.set_free_pool("dmm", {});
  struct Availability {
    std::vector<std::string> keys;
    bool can;
  };
  // One managed key without a free instance makes the answer false, whatever the others hold.
  // {"psu", "dmm"} fails on dmm although psu has two free, {"dmm", "other"} fails the same way,
  // and an empty list can be allocated.
  for (const Availability& c : {Availability{{}, true}, Availability{{"psu"}, true}, Availability{{"other"}, true},
                                Availability{{"psu", "dmm"}, false}, Availability{{"dmm", "other"}, false}}) {
    EXPECT_EQ(rm.can_allocate_resources(c.keys), c.can) << c.keys.size();
  }
  // psu has free instances and is listed before the exhausted dmm, so this catches an allocation
  // that takes as it goes and leaves psu short when dmm then fails.
  Result<ResourceAllocation> refused = rm.allocate_resources(job, {"psu", "other", "dmm"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No available instances of dmm");
  EXPECT_EQ(rm.free_pools().at("psu"), (std::set<InstanceKey>{psu_a, psu_b}));
  EXPECT_TRUE(rm.allocations().empty());

  // A key listed twice takes one instance.
  Result<ResourceAllocation> taken = rm.allocate_resources(job, {"psu", "psu", "other"});
  ASSERT_TRUE(taken) << taken.error();
  // The free instances are an ordered set and the first one goes out, here psu_a. "other" has no
  // pool, so it gets no entry in the record.
  EXPECT_EQ(taken->allocated_plugs, (std::map<std::string, InstanceKey>{{"psu", psu_a}}));
  EXPECT_EQ(rm.free_pools().at("psu"), std::set<InstanceKey>{psu_b});
  // The same job may hold several records at once. This one takes psu_b, the last free instance,
  // so the psu pool stays in place but empty.
  Result<ResourceAllocation> second = rm.allocate_resources(job, {"psu"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(rm.can_allocate_resources({"psu"}));
  EXPECT_EQ(rm.allocate_resources(new_uuid_v4(), {"psu"}).error(), "No available instances of psu");

  // Two records of one job: the older goes first.
  ASSERT_TRUE(rm.release_resources(job));
  // Each release gives back one record and only that record's instances: psu_a returns to the pool
  // while psu_b stays with the second record.
  EXPECT_EQ(rm.allocations(), std::vector<ResourceAllocation>{*second});
  EXPECT_EQ(rm.free_pools().at("psu"), std::set<InstanceKey>{psu_a});
  ASSERT_TRUE(rm.release_resources(job));
  // Both records are gone by now, so a third release is an error and not a silent success. The
  // failed call leaves the pool as it was, with both instances free.
  EXPECT_EQ(rm.release_resources(job).error(), "No allocation found for job " + job.to_string());
  EXPECT_EQ(rm.free_pools().at("psu"), (std::set<InstanceKey>{psu_a, psu_b}));
}

// Plugs whose instance texts collide: an all-slots plug "dmm_a", per-slot
// plugs "dmm", "psu" and "psu_x", in slots "a" and "x_a" (so "psu" of x_a
// and "psu_x" of a both read psu_x_a, and dmm of a reads like dmm_a).
class ResourceManagerPlugs : public ::testing::Test {
 protected:
  // Without a Python that has gRPC the tests skip and rm_ stays null. Each test that runs gets a
  // fresh manager, so no instance carries over from one to the next.
  void SetUp() override {
    python_ = grpc_process::test_support::grpc_python();
    if (!python_) ZR_SKIP_UNPREPARED(grpc_process::test_support::kNoGrpcPython);
    rm_ = std::make_shared<ResourceManager>(kTestData, options_for(*python_));
    // The flag is true for one instance per slot and false for one instance shared by all slots. A
    // test that wants other scopes replaces the whole map.
    rm_->set_plug_scopes({{"dmm_a", false}, {"dmm", true}, {"psu", true}, {"psu_x", true}});
  }

  // Declared before the manager: the plugs' output may reach it until the
  // manager is gone.
  shell::RecordingAppHandle app_ = recording_app();
  const PlugConfigs configs_ = configs_of({{"dmm_a", "ReadyPlug"}, {"dmm", "ReadyPlug"}, {"psu", "ReadyPlug"},
                                           {"psu_x", "ReadyPlug"}});
  // dmm and psu_x are left out on purpose of the checks below: a plug without a display name is
  // shown under its key.
  const std::map<std::string, std::string> names_ = {{"dmm_a", "DMM A"}, {"psu", "Power Supply"}};
  std::optional<std::filesystem::path> python_;
  std::shared_ptr<ResourceManager> rm_;
};

// Walks one manager through its whole life, and the steps build on each other: set-up, two jobs, a
// direct call, then the tear-down of slot a, of the all-slots plug and of slot x_a. The counts in
// later steps rely on what earlier steps left running.
TEST_F(ResourceManagerPlugs, SetUpPortsAndTearDownPerScope) {
  shell::RecordingAppHandle& app = app_;
  log::CaptureSink sink;
  // The same configs go to all three calls, and the scope map decides which plugs each call
  // starts: this one starts dmm_a alone, each slot call starts dmm, psu and psu_x.
  ASSERT_TRUE(rm_->create_procedure_plugs(configs_, names_, &app));
  ASSERT_TRUE(rm_->create_slot_plugs("a", configs_, names_, &app));
  ASSERT_TRUE(rm_->create_slot_plugs("x_a", configs_, names_, &app));
  // Repeated calls start nothing and say nothing.
  const size_t events_before = app.events().size();
  ASSERT_TRUE(rm_->create_slot_plugs("a", configs_, names_, &app));
  EXPECT_EQ(app.events().size(), events_before);

  const auto instances = rm_->plug_instances();
  // One all-slots plug and three per-slot plugs in each of two slots: 1 + 3 * 2 = 7, with one
  // process for each.
  ASSERT_EQ(instances.size(), 7u);
  EXPECT_EQ(children_running("zr_plug.py"), 7u);
  const uint16_t dmm_a_port = instances.at(InstanceKey::all("dmm_a")).port;
  // A fresh all-slots instance has no slot and a use count of 0, since creating a plug does not
  // count as using it.
  EXPECT_EQ(instances.at(InstanceKey::all("dmm_a")), (PlugInstance{std::nullopt, 0, dmm_a_port}));
  EXPECT_EQ(instances.at(InstanceKey::each("psu", "x_a")).slot_id, "x_a");
  // Both keys read psu_x_a as text. Different ports show that they are two instances, so the map
  // must compare plug and slot and not the joined text.
  EXPECT_NE(instances.at(InstanceKey::each("psu", "x_a")).port, instances.at(InstanceKey::each("psu_x", "a")).port);
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget,
                          fmt::format("Created all-slots plug dmm_a on port {}", dmm_a_port)));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget,
                          fmt::format("Created slot-level plug psu_x_a on port {}",
                                      instances.at(InstanceKey::each("psu", "x_a")).port)));
  EXPECT_TRUE(has_message(
      sink, log::Level::Debug, kManagerTarget,
      R"(PLUG [BACKEND] Emitting plug-status-update: PlugStatusUpdateEvent { plug_key: "dmm_a", plug_name: "DMM A", scope: All, slot_id: None, stage: Setup, status: Initializing })"));
  const std::vector<std::string> setup = status_lines(app);
  // Two lines for dmm_a come first, then slot a's six in key order. The display name appears with
  // "initializing" only; the "active" line carries the plug key, so psu changes from Power Supply
  // to psu.
  EXPECT_EQ(std::vector<std::string>(setup.begin(), setup.begin() + 8),
            (std::vector<std::string>{
                "dmm_a DMM A all - setup initializing", "dmm_a dmm_a all - setup active",
                "dmm_a dmm each a setup initializing", "dmm_a dmm each a setup active",
                "psu_a Power Supply each a setup initializing", "psu_a psu each a setup active",
                "psu_x_a psu_x each a setup initializing", "psu_x_a psu_x each a setup active"}));
  // Seven instances with two status changes each, initializing and active, make 14. The repeated
  // slot call adds none.
  EXPECT_EQ(setup.size(), 14u);

  // A slot's job gets its own instances and the all-slots one; a shared job
  // gets the all-slots plugs it uses and no per-slot plug.
  const Uuid job = new_uuid_v4(), shared = new_uuid_v4();
  // Both jobs ask for the same four keys, so the different ports they get below come from the slot
  // passed to the start call and not from the request.
  ASSERT_TRUE(rm_->allocate_resources(job, {"dmm", "dmm_a", "psu", "psu_x"}));
  ASSERT_TRUE(rm_->allocate_resources(shared, {"dmm", "dmm_a", "psu", "psu_x"}));
  Result<PlugPorts> ports = rm_->start_plug_services_for_slot(job, configs_, "a");
  ASSERT_TRUE(ports) << ports.error();
  // The result is keyed by plug key, not by instance text, so a phase can look up "psu" without
  // knowing its slot.
  EXPECT_EQ(*ports, (PlugPorts{{"dmm", instances.at(InstanceKey::each("dmm", "a")).port},
                               {"dmm_a", dmm_a_port},
                               {"psu", instances.at(InstanceKey::each("psu", "a")).port},
                               {"psu_x", instances.at(InstanceKey::each("psu_x", "a")).port}}));
  Result<PlugPorts> shared_ports = rm_->start_plug_services_for_slot(shared, configs_, std::nullopt);
  ASSERT_TRUE(shared_ports) << shared_ports.error();
  EXPECT_EQ(*shared_ports, (PlugPorts{{"dmm_a", dmm_a_port}}));
  // The ports are also stored in the job's allocation record. Index 0 is this job because it was
  // allocated first.
  EXPECT_EQ(rm_->allocations()[0].plug_ports, *ports);
  // The shared dmm_a is counted once for each of the two jobs, while slot a's psu is used by one
  // job only.
  EXPECT_EQ(rm_->plug_instances().at(InstanceKey::all("dmm_a")).ref_count, 2u);
  EXPECT_EQ(rm_->plug_instances().at(InstanceKey::each("psu", "a")).ref_count, 1u);
  EXPECT_EQ(rm_->all_slots_plugs_in_use(), std::set<std::string>{"dmm_a"});
  EXPECT_TRUE(has_message(sink, log::Level::Debug, kManagerTarget, "Phase using plug psu_x_a (ref_count: 1)"));
  // Stopping for a job lowers the use counts and leaves the processes running. It takes the same
  // slot as the start call, so that the same instances are counted down.
  rm_->stop_plug_services_for_slot(job, "a");
  rm_->stop_plug_services_for_slot(shared, std::nullopt);
  for (const auto& [key, instance] : rm_->plug_instances()) EXPECT_EQ(instance.ref_count, 0u) << key.text();
  EXPECT_TRUE(has_message(sink, log::Level::Debug, kManagerTarget, "Phase done using plug dmm_a (ref_count: 0)"));

  // A call of a plug method on the instance a job was given.
  Result<std::shared_ptr<grpc::Channel>> channel = grpc_process::connect_grpc_channel(ports->at("psu"));
  ASSERT_TRUE(channel) << channel.error();
  zr::plugcall::CallRequest call;
  call.set_method("measure");
  call.set_arguments_json(R"({"args": [3], "kwargs": {"offset": 1}})");
  auto answer = grpc_process::PlugCallClient({*channel, ports->at("psu"), kSecret})
                    .call(call, runtime::Deadline::after(10s));
  ASSERT_TRUE(answer) << answer.error().to_string();
  // The expected 7 matches doubling the argument and adding the offset: 3 * 2 + 1. The call also
  // shows that psu still answers after its use count fell to 0.
  EXPECT_EQ(answer->result_json(), "7");

  // Starting services for a job does not create plugs. Slot c was not set up, so the call fails on
  // dmm, the first per-slot key in order, although the all-slots dmm_a exists.
  Result<PlugPorts> missing = rm_->start_plug_services_for_slot(job, configs_, "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Plug dmm_c should have been created at scope boundary but doesn't exist");

  EXPECT_TRUE(rm_->has_all_scope_plugs());
  EXPECT_TRUE(rm_->has_each_scope_plugs("a"));
  EXPECT_FALSE(rm_->has_each_scope_plugs("b"));

  // Slot a's tear-down stops exactly slot a's three plugs.
  const size_t before = app.events().size();
  ASSERT_TRUE(rm_->destroy_each_scope_plugs("a", &app));
  std::vector<std::string> lines = status_lines(app);
  // The event count taken before the tear-down is used as an index into the status lines, which
  // relies on every recorded event giving one line.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()),
            (std::vector<std::string>{"dmm_a dmm each a teardown destructing", "dmm_a dmm each a teardown idle",
                                      "psu_a psu each a teardown destructing", "psu_a psu each a teardown idle",
                                      "psu_x_a psu_x each a teardown destructing",
                                      "psu_x_a psu_x each a teardown idle"}));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget, "Destroyed slot-level plug psu_x_a"));
  EXPECT_FALSE(rm_->has_each_scope_plugs("a"));
  EXPECT_TRUE(rm_->has_each_scope_plugs("x_a"));
  EXPECT_TRUE(rm_->has_all_scope_plugs());
  // What remains is dmm_a and slot x_a's three plugs. Had the tear-down matched by text, psu of
  // x_a, which also reads psu_x_a, could have gone with slot a.
  EXPECT_EQ(rm_->plug_instances().size(), 4u);
  EXPECT_EQ(children_running("zr_plug.py"), 4u);

  ASSERT_TRUE(rm_->destroy_all_scope_plugs(&app));
  lines = status_lines(app);
  // Only the last two lines are compared, since this tear-down covers a single plug.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"dmm_a dmm_a all - teardown destructing", "dmm_a dmm_a all - teardown idle"}));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget, "Destroyed all-slots plug dmm_a"));
  EXPECT_FALSE(rm_->has_all_scope_plugs());

  // Slot x_a by force.
  const auto t0 = Clock::now();
  // By force there is no destructing and idle pair: each plug reports one "skipped" line. Only
  // slot x_a's three are left at this point, hence the count of 3 in the log line.
  ASSERT_TRUE(rm_->force_destroy_all_plugs(&app));
  EXPECT_LT(seconds_since(t0), 2.0);
  lines = status_lines(app);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"dmm_x_a dmm each x_a teardown skipped", "psu_x_a psu each x_a teardown skipped",
                                      "psu_x_x_a psu_x each x_a teardown skipped"}));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget, "Force destroying 3 plug instances"));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget, "Force destroyed plug psu_x_x_a"));
  EXPECT_TRUE(rm_->plug_instances().empty());
  // The manager's instance map and the service manager's keys are separate records, so both are
  // checked to be empty.
  EXPECT_TRUE(rm_->plug_service_manager()->service_keys().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

// Plugs are started one after another in key order. When b fails, a stays up and c is not tried; a
// second call with a working b picks up from there.
TEST_F(ResourceManagerPlugs, AFailedStartStopsTheSetUpAndALaterOneResumesIt) {
  shell::RecordingAppHandle& app = app_;
  rm_->set_plug_scopes({});  // every plug per slot
  const std::map<std::string, std::string> names = {{"a", "Alpha"}, {"b", "Bravo"}, {"c", "Charlie"}};
  Result<void> r = rm_->create_slot_plugs(
      "s", configs_of({{"a", "ReadyPlug"}, {"b", "FailingPlug"}, {"c", "ReadyPlug"}}), names, &app);
  ASSERT_FALSE(r);
  // The returned error names the plug by its display name, whereas the status line for the same
  // failure uses the key b.
  EXPECT_TRUE(r.error().starts_with("Plug 'Bravo' set-up failed: ")) << r.error();
  EXPECT_EQ(status_lines(app),
            (std::vector<std::string>{"a_s Alpha each s setup initializing", "a_s a each s setup active",
                                      "b_s Bravo each s setup initializing", "b_s b each s setup error"}));
  // Only a is recorded. The failed b leaves no instance behind, which is what lets the next call
  // start it again.
  EXPECT_EQ(rm_->plug_instances().size(), 1u);
  ASSERT_TRUE(rm_->create_slot_plugs("s", configs_of({{"a", "ReadyPlug"}, {"b", "ReadyPlug"}, {"c", "ReadyPlug"}}),
                                     names, &app));
  std::vector<std::string> lines = status_lines(app);
  // Skips the four lines of the first attempt. The second adds none for a, because an instance
  // that exists is not started again.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"b_s Bravo each s setup initializing", "b_s b each s setup active",
                                      "c_s Charlie each s setup initializing", "c_s c each s setup active"}));
  // No all-slots plug here, and nothing per slot in the all-slots set-up.
  ASSERT_TRUE(rm_->create_procedure_plugs(configs_of({{"a", "ReadyPlug"}}), names, &app));
  // Still a, b and c of slot s: the all-slots set-up passes over a, which is per slot under the
  // empty scope map.
  EXPECT_EQ(rm_->plug_instances().size(), 3u);
}

// Two kinds of trouble during a tear-down, side by side: a service that is already gone, and a
// clean-up that raises. Neither makes the call fail or keeps the other plug from being torn down.
TEST_F(ResourceManagerPlugs, AFailedCleanupIsReportedAndAFailedStopStillForgets) {
  shell::RecordingAppHandle& app = app_;
  log::CaptureSink sink;
  rm_->set_plug_scopes({});
  ASSERT_TRUE(rm_->create_slot_plugs("a", configs_of({{"psu", "FailingCleanupPlug"}, {"dmm", "ReadyPlug"}}), {},
                                     &app));
  // dmm's process goes away behind the manager's back.
  ASSERT_TRUE(rm_->plug_service_manager()->force_kill_plug_service(InstanceKey::each("dmm", "a")));
  const size_t before = app.events().size();
  ASSERT_TRUE(rm_->destroy_each_scope_plugs("a", &app));
  std::vector<std::string> lines = status_lines(app);
  // A missing service still ends in "idle" and leaves only a warning in the log, while a clean-up
  // that raised ends in "error". dmm comes first by key order, although psu is listed first in the
  // configs.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()),
            (std::vector<std::string>{"dmm_a dmm each a teardown destructing", "dmm_a dmm each a teardown idle",
                                      "psu_a psu each a teardown destructing", "psu_a psu each a teardown error"}));
  EXPECT_TRUE(has_message(sink, log::Level::Warn, kManagerTarget,
                          "Failed to stop plug service dmm_a: Plug service dmm_a not found"));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kManagerTarget, "Destroyed slot-level plug dmm_a"));
  EXPECT_TRUE(has_message(sink, log::Level::Warn, kPlugServiceTarget,
                          "Cleanup of plug service psu_a failed: OSError: output relay stuck closed"));
  // Both instances are forgotten whatever the outcome, so a later set-up of slot a can start them
  // afresh.
  EXPECT_TRUE(rm_->plug_instances().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

// A plug that hangs in its stop or its start holds no lock of the manager:
// everything else goes on, and the kill of the run ends both at once.
TEST_F(ResourceManagerPlugs, NoLockIsHeldWhileAPlugHangs) {
  shell::RecordingAppHandle& app = app_;
  rm_->set_plug_scopes({});
  ASSERT_TRUE(rm_->create_slot_plugs("a", configs_of({{"hung", "HungPlug"}}), {}, &app));
  // The hung plug's teardown waits out its clean-up limit and more: each
  // call below that returns while it still runs held no lock it holds
  // (how long a call takes on a loaded machine says nothing of that).
  std::atomic<bool> teardown_done{false};
  // Starts as a failure with its own text, so the check of the error below cannot pass unless the
  // thread has stored a real result.
  Result<void> never_ready = std::unexpected(std::string("not run"));
  {
    // The threads join when the block ends, also on an early return from a failed assertion. The
    // flag and the result they write are declared outside the block and so outlive them.
    std::jthread teardown([&] {
      EXPECT_TRUE(rm_->destroy_each_scope_plugs("a", &app));
      teardown_done = true;
    });
    std::jthread starting([&] {
      never_ready = rm_->create_slot_plugs("c", configs_of({{"never", "NeverReadyPlug"}}), {}, &app);
    });
    // Gives both threads time to get into their blocking calls. Without the wait, the calls below
    // might run before either plug hangs and would show nothing.
    std::this_thread::sleep_for(700ms);
    const Uuid job = new_uuid_v4();
    EXPECT_TRUE(rm_->allocate_resources(job, {"hung"}));
    // Already false while the tear-down is still waiting: the instance leaves the manager's
    // records before its process has ended.
    EXPECT_FALSE(rm_->has_each_scope_plugs("a"));
    EXPECT_TRUE(rm_->release_resources(job));
    EXPECT_FALSE(teardown_done) << "allocating and releasing waited for the hung teardown";
    // A full set-up with a real process start, made while one plug hangs in its stop and another
    // in its start.
    ASSERT_TRUE(rm_->create_slot_plugs("b", configs_of({{"psu", "ReadyPlug"}}), {}, &app));
    EXPECT_FALSE(teardown_done) << "creating another slot's plugs waited for the hung teardown";
    // The force ends the hung teardown and the start that never gets
    // ready; both threads are joined here.
    ASSERT_TRUE(rm_->force_destroy_all_plugs(&app));
  }
  // Both threads have been joined, so the flag and never_ready can be read here without a race.
  EXPECT_TRUE(teardown_done);
  ASSERT_FALSE(never_ready);
  // The cancelled start returns an error of its own to the thread that waits in it, naming the
  // instance never_c and not just the plug key.
  EXPECT_EQ(never_ready.error(), "Plug 'never_c' initialization was cancelled");
  const std::vector<std::string> lines = status_lines(app);
  // The lines come from several threads and their order is not fixed, so each is searched for on
  // its own. The ready psu is skipped by the force, while the hung plug ends in error.
  for (const char* line : {"hung_a hung each a teardown destructing", "hung_a hung each a teardown error",
                           "psu_b psu each b teardown skipped", "never_c never each c setup error"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_TRUE(rm_->plug_instances().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

// Manual plugs are a list of keys kept apart from the instances. Tearing them down clears the list
// and also removes any instance that runs under a listed key.
TEST_F(ResourceManagerPlugs, ManualPlugsAndTheCommandLineMode) {
  log::CaptureSink sink;
  shell::RecordingAppHandle& app = app_;
  // A null app handle is allowed: the plug starts as usual and just reports no status.
  ASSERT_TRUE(rm_->create_procedure_plugs(configs_of({{"dmm_a", "ReadyPlug"}}), {}, nullptr));
  EXPECT_TRUE(messages(sink, log::Level::Debug, kManagerTarget).empty());  // no events, no debug line
  rm_->add_manual_plug(InstanceKey::all("dmm_a"));
  // No instance exists for this key. The tear-down still warns and reports destructing and idle
  // for it, so a stale entry does not stop the clean-up.
  rm_->add_manual_plug(InstanceKey::all("gone"));
  rm_->teardown_manual_plugs(&app);
  EXPECT_EQ(status_lines(app),
            (std::vector<std::string>{"dmm_a dmm_a all - manual destructing", "dmm_a dmm_a all - manual idle",
                                      "gone gone all - manual destructing", "gone gone all - manual idle"}));
  EXPECT_EQ(messages(sink, log::Level::Warn, kManagerTarget),
            (std::vector<std::string>{"Cleaning up manually-started plug 'dmm_a' before procedure run",
                                      "Cleaning up manually-started plug 'gone' before procedure run"}));
  EXPECT_TRUE(has_message(sink, log::Level::Debug, kManagerTarget, "Stopped manual plug 'dmm_a'"));
  EXPECT_TRUE(rm_->manual_plugs().empty());
  EXPECT_TRUE(rm_->plug_instances().empty());
  // The tear-down emptied the list, so stopping the same plug once more is refused with an error.
  EXPECT_EQ(rm_->stop_manual_plug(InstanceKey::all("dmm_a"), &app).error(),
            "Plug 'dmm_a' is not a manually-started plug");
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

// The whole way with the real environment preparation: uv makes the
// procedure folder's .venv, the plug runs on its interpreter.
TEST(ResourceManagerUv, APlugRunsOnTheProcedureEnvironment) {
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  zr::test::TempDir dir;
  // The manager is rooted in the temporary folder, so the .venv is made there and not among the
  // test data. The plug file is copied in and the config below points at the copy.
  std::filesystem::copy_file(kTestData / "fixture_plugs.py", dir.path() / "fixture_plugs.py");
  // The interpreter is left empty, so the manager has to prepare one itself. The other tests hand
  // in a ready Python instead.
  auto rm = std::make_shared<ResourceManager>(dir.path(), PlugServiceOptions{.run_secret = kSecret, .python = {}});
  doc::Node config = doc::Node::map();
  config.add("class", doc::Node::string("ReadyPlug"));
  config.add("file", doc::Node::string((dir.path() / "fixture_plugs.py").string()));
  ASSERT_TRUE(rm->create_slot_plugs("a", {{"psu", config}}, {}, nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".venv/bin/python"));
  // Counts by the path of the .venv's interpreter, so a plug started on some other Python would
  // not be found.
  EXPECT_EQ(children_running((dir.path() / ".venv/bin/python").string()), 1u);
  ASSERT_TRUE(rm->destroy_each_scope_plugs("a", nullptr));
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

}  // namespace
}  // namespace zr::plugs
