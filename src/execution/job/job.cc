/*
 * Builds the job records for a run and the keys by which they find one another. A Python or shell
 * job gets a fresh id, resolves its phase dependencies to job ids through the index, and starts
 * with no retries; a retry is a copy under a new id. Because lookups happen while a job is being
 * built, the jobs it depends on must be in the index beforehand.
 */
#include "execution/job/job.h"

#include <utility>

#include <fmt/format.h>

namespace zr::execution::job {

// Slot "A" and phase "boot" give "A:boot", and the same phase without a slot gives "SHARED:boot".
// Whoever fills the index must use this function, or create() will not find the entries.
std::string job_index_key(const std::optional<std::string>& slot_id, std::string_view phase_key) {
  if (slot_id) return fmt::format("{}:{}", *slot_id, phase_key);
  return fmt::format("SHARED:{}", phase_key);
}

Job Job::create(std::optional<std::string> slot_id, std::string phase_key, std::string phase_name,
                procedure::schema::StageScope stage_scope, std::string python_module, std::string python_callable,
                const std::vector<std::string>& depends_on, std::vector<std::string> available_plugs,
                features::operator_ui::UiConfig ui_config, std::optional<uint64_t> timeout_ms,
                std::optional<uint64_t> retry_limit, std::optional<uint64_t> retry_delay_ms,
                const JobIndex& job_index, std::vector<procedure::schema::MeasurementSpec> measurements) {
  Job job;
  job.id = new_uuid_v4();
  // The first attempt is its own root. Retries keep this value, which ties the attempts of one job
  // together.
  job.root_job_id = job.id;
  // Must run before slot_id is moved away below, as the key is built from it. Each name is looked
  // up under this job's own slot, and one that is not in the index is skipped without an error.
  for (const std::string& dep : depends_on) {
    auto it = job_index.find(job_index_key(slot_id, dep));
    if (it != job_index.end()) job.dependencies.insert(it->second);
  }
  job.slot_id = std::move(slot_id);
  job.phase_key = std::move(phase_key);
  job.phase_name = std::move(phase_name);
  job.stage_scope = stage_scope;
  job.runtime = JobRuntime::Python;
  job.python_module = std::move(python_module);
  job.python_callable = std::move(python_callable);
  job.available_plugs = std::move(available_plugs);
  job.ui_config = std::move(ui_config);
  job.measurements = std::move(measurements);
  job.timeout_ms = timeout_ms;
  job.retry_count = 0;
  job.retry_limit = retry_limit.value_or(kDefaultRetryLimit);
  job.retry_delay_ms = retry_delay_ms;
  return job;
}

Job Job::create_shell(std::optional<std::string> slot_id, std::string phase_key, std::string phase_name,
                      procedure::schema::StageScope stage_scope, std::string command,
                      const std::vector<std::string>& depends_on, std::vector<std::string> available_plugs,
                      features::operator_ui::UiConfig ui_config, std::optional<uint64_t> timeout_ms,
                      std::optional<uint64_t> retry_limit, std::optional<uint64_t> retry_delay_ms,
                      const JobIndex& job_index, std::optional<std::string> shell,
                      std::optional<std::string> working_directory, std::optional<std::string> procedure_dir) {
  // Reuses the Python path for ids, dependencies and retry settings, with empty module, callable
  // and measurements, then switches the runtime and adds the shell fields.
  Job job = create(std::move(slot_id), std::move(phase_key), std::move(phase_name), stage_scope, "", "", depends_on,
                   std::move(available_plugs), std::move(ui_config), timeout_ms, retry_limit, retry_delay_ms,
                   job_index, {});
  job.runtime = JobRuntime::Shell;
  job.command = std::move(command);
  job.shell = std::move(shell);
  job.working_directory = std::move(working_directory);
  job.procedure_dir = std::move(procedure_dir);
  return job;
}

// The copy keeps root_job_id, dependencies and retry_limit. The limit is not checked here, so the
// caller decides whether another attempt is due.
Job Job::retry_attempt() const {
  Job next = *this;
  next.id = new_uuid_v4();
  next.retry_count = retry_count + 1;
  return next;
}

bool is_teardown(const Job& job) {
  return job.stage_scope == procedure::schema::StageScope::TeardownEach ||
         job.stage_scope == procedure::schema::StageScope::TeardownAll;
}

}  // namespace zr::execution::job
