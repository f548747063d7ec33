/*
 * Turns a job status into its lower-case word by using the enum value as an index into
 * kJobStatusNames, so both must keep the same order.
 */
#include "execution/job/job_status.h"

#include <string>

#include "contract/describe.h"

namespace zr::execution::job {

std::string_view to_string(JobStatus status) { return kJobStatusNames[static_cast<size_t>(status)]; }

doc::Node to_json(JobStatus status) { return doc::Node::string(std::string(to_string(status))); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(JobStatus, "execution::job", "JobStatus", ZR_NODOC,
            return string_enum(kJobStatusNames);)

}  // namespace zr::execution::job
