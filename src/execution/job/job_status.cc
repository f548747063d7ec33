#include "execution/job/job_status.h"

#include <string>

namespace zr::execution::job {

std::string_view to_string(JobStatus status) { return kJobStatusNames[static_cast<size_t>(status)]; }

doc::Node to_json(JobStatus status) { return doc::Node::string(std::string(to_string(status))); }

}  // namespace zr::execution::job
