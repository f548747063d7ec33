// The front-end contract's costs, each against a baseline measured in the
// same run:
//   a/b: emitting 100,000 job-progress records through the event registry
//        (payload type, name lookup, JSON) to a recording handle, against
//        writing the same records' JSON and handing it to the handle
//        directly;
//   c/d: building the whole contract (commands, events, explicit types) as
//        the start-up does, against the strict load of
//        examples/power_board/procedure.yaml.
#include <algorithm>
#include <cstdio>

#include "contract/contract.h"
#include "execution/events/job_progress.h"
#include "procedure/loader/loader.h"
#include "shell/recording_app_handle.h"
#include "timer.h"

int main() {
  using namespace zr;
  constexpr int kRecords = 100000;
  const auto source = bench::build_tree().parent_path();

  contract::Contract built = contract::build_contract();
  contract::EventRegistry registry = contract::EventRegistry::mount(built.events);
  execution::events::JobProgressEvent event;
  event.progress.job_id = "6f1c2d3e-0000-4000-8000-000000000001";
  event.progress.slot_id = "bay_a";
  event.progress.phase_key = "measure_rails";
  event.progress.phase_name = "Measure rails";

  auto direct_run = [&] {
    shell::RecordingAppHandle app("/nonexistent", "/nonexistent");
    for (int i = 0; i < kRecords; ++i) {
      event.progress.retry_count = static_cast<uint64_t>(i);
      (void)app.emit(execution::events::JobProgressEvent::kName, event.to_json());
    }
  };
  auto registry_run = [&] {
    shell::RecordingAppHandle app("/nonexistent", "/nonexistent");
    for (int i = 0; i < kRecords; ++i) {
      event.progress.retry_count = static_cast<uint64_t>(i);
      (void)registry.emit(app, event);
    }
  };
  // Alternate the two so neither side alone meets a busy moment of the
  // shared machine; the best of each counts.
  double direct = 1e300, through_registry = 1e300;
  for (int round = 0; round < 10; ++round) {
    direct = std::min(direct, bench::best_seconds(1, direct_run));
    through_registry = std::min(through_registry, bench::best_seconds(1, registry_run));
  }
  std::printf("a/b emit 100000 job-progress records through the registry / directly: %.3f\n",
              through_registry / direct);

  const auto procedure = source / "examples/power_board/procedure.yaml";
  auto load_run = [&] {
    if (!procedure::loader::load_procedure_definition(procedure)) bench::die("cannot load " + procedure.string());
  };
  auto contract_run = [&] { (void)contract::build_contract(); };
  // Alternated as above, 20 rounds of 20 each.
  double load = 1e300, contract_build = 1e300;
  for (int round = 0; round < 20; ++round) {
    load = std::min(load, bench::best_seconds(20, load_run));
    contract_build = std::min(contract_build, bench::best_seconds(20, contract_run));
  }
  std::printf("c/d build the whole contract / strict load of the example procedure: %.3f\n", contract_build / load);
  return 0;
}
