// File: execution/orchestrator/completion/attachment_collector.h
//
// collect_attachments() reads the attachment names a job attempt recorded
// through its slot's report writer, for the attempt's job-complete event.
// A shared job's attachments are filed with every slot's writer, so the
// first writer in slot order stands for them.
//
// Locking: takes the writers' lock for reading only while it copies the
// list; the caller must not hold the run state's lock (the writers come
// after it in the lock order, and waiting for them under it is not
// allowed).
//
// Example:
//   std::vector<std::string> names = collect_attachments(*o.report_managers, job.slot_id, job_id);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "execution/reports/report_writers.h"

namespace zr::execution::orchestrator::completion {

// collect_attachments()
//
// A copy of the names recorded for `job_id` by the writer of `slot_id`, or
// by the first writer when `slot_id` is absent. Empty when that writer is
// missing or holds nothing for the job.
std::vector<std::string> collect_attachments(reports::ReportWriters& writers, const std::optional<std::string>& slot_id,
                                             const Uuid& job_id);

}  // namespace zr::execution::orchestrator::completion
