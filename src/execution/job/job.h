// File: execution/job/job.h
//
// Job is one attempt to run one phase, for one slot or once for all slots
// (a shared phase). Planning builds every job with Job::create (Python and
// operator-only phases) or Job::create_shell (executable phases); the run
// state queues them; the scheduler fills `unit_info` and `previous_results`
// just before handing a job to a worker; a retry is a copy made by
// retry_attempt(). In memory only, no serialized form; copied whole
// wherever a queue entry, a task or an event needs it. Plain value.
//
// Identity: every attempt has its own `id`; all attempts of one job share
// the first attempt's `root_job_id`, which dependency sets and the run
// state's completed set hold.
//
// Example:
//   Job job = Job::create(slot, phase.key, phase.name, scope, module, callable, phase.depends_on,
//                         plug_keys, convert_ui_config(phase.ui), phase.timeout, limit, delay,
//                         index, phase.measurements);
//   index.emplace(job_index_key(slot, phase.key), job.root_job_id);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/uuid.h"
#include "execution/job/previous_results.h"
#include "execution/types/unit_info.h"
#include "features/operator_ui/types.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/phase.h"

namespace zr::execution::job {

// JobRuntime
//
// How a job runs: Native (a phase with neither `python` nor `executable`;
// it only shows its form, inside the back end), Python (on the worker's
// Python process) or Shell (an executable phase as a shell command).
enum class JobRuntime : uint8_t { Native, Python, Shell };

// JobIndex
//
// The planner's map from index key (job_index_key) to the root id of the
// job planned under it.
using JobIndex = std::unordered_map<std::string, Uuid>;

// job_index_key()
//
// "SHARED:{phase_key}" for a job shared by all slots, "{slot_id}:{phase_key}"
// for a slot's job.
std::string job_index_key(const std::optional<std::string>& slot_id, std::string_view phase_key);

// kDefaultRetryLimit
//
// The retry limit of a phase without a `retry` section.
inline constexpr uint64_t kDefaultRetryLimit = 3;

// Job
//
// One attempt of one phase; see the file comment. Invariants: the four
// shell texts are absent unless `runtime` is Shell (then `command` is
// present); the Python texts are empty unless it is Python.
struct Job {
  Uuid id;
  Uuid root_job_id;
  std::optional<std::string> slot_id;  // absent for a shared job
  std::string phase_key;
  std::string phase_name;
  procedure::schema::StageScope stage_scope = procedure::schema::StageScope::Main;
  JobRuntime runtime = JobRuntime::Python;
  std::string python_module;    // empty unless Python
  std::string python_callable;  // empty unless Python
  // Root ids of the jobs this job waits for.
  std::set<Uuid> dependencies;
  std::vector<std::string> available_plugs;
  features::operator_ui::UiConfig ui_config;
  // Shell only (absent otherwise; `command` present for Shell).
  std::optional<std::string> command;
  std::optional<std::string> shell;
  std::optional<std::string> working_directory;
  std::optional<std::string> procedure_dir;
  std::vector<procedure::schema::MeasurementSpec> measurements;  // empty for Shell
  std::optional<types::UnitInfo> unit_info;
  // Phase key to the JSON text of that phase's earlier result in this slot
  // (previous_results.h: the launch gives a point in its slot's log).
  PreviousResults previous_results;
  std::optional<uint64_t> timeout_ms;
  uint64_t retry_count = 0;
  uint64_t retry_limit = kDefaultRetryLimit;
  std::optional<uint64_t> retry_delay_ms;

  // Job::create()
  //
  // A Python job with a fresh random id (also its root id), retry count 0,
  // the given retry limit or 3, no unit, no previous results and no shell
  // texts. Each `depends_on` key resolves through `job_index` under this
  // job's own index key form (its slot, or SHARED); a key that is not
  // indexed there is dropped silently, and repeated resolutions count once.
  // Planning sets `runtime` to Native afterwards for an operator-only phase.
  // Cannot fail.
  static Job create(std::optional<std::string> slot_id, std::string phase_key, std::string phase_name,
                    procedure::schema::StageScope stage_scope, std::string python_module,
                    std::string python_callable, const std::vector<std::string>& depends_on,
                    std::vector<std::string> available_plugs, features::operator_ui::UiConfig ui_config,
                    std::optional<uint64_t> timeout_ms, std::optional<uint64_t> retry_limit,
                    std::optional<uint64_t> retry_delay_ms, const JobIndex& job_index,
                    std::vector<procedure::schema::MeasurementSpec> measurements);

  // Job::create_shell()
  //
  // Job::create without Python texts or measurements, then runtime Shell
  // with the command, shell, working directory and procedure directory
  // given. Cannot fail.
  static Job create_shell(std::optional<std::string> slot_id, std::string phase_key, std::string phase_name,
                          procedure::schema::StageScope stage_scope, std::string command,
                          const std::vector<std::string>& depends_on, std::vector<std::string> available_plugs,
                          features::operator_ui::UiConfig ui_config, std::optional<uint64_t> timeout_ms,
                          std::optional<uint64_t> retry_limit, std::optional<uint64_t> retry_delay_ms,
                          const JobIndex& job_index, std::optional<std::string> shell,
                          std::optional<std::string> working_directory, std::optional<std::string> procedure_dir);

  // Job::retry_attempt()
  //
  // The next attempt: a copy with a fresh `id` and `retry_count` one
  // higher; everything else (root id, dependencies, unit, previous
  // results) unchanged.
  Job retry_attempt() const;

  bool operator==(const Job&) const = default;
};

// is_teardown()
//
// Whether `job` is a teardown job (stage TeardownEach or TeardownAll): the
// jobs a failed set-up, a phase-triggered stop or a graceful stop keep.
bool is_teardown(const Job& job);

}  // namespace zr::execution::job
