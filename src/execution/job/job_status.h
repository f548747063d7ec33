// File: execution/job/job_status.h
//
// JobStatus is the state of a job in progress reports: idle, pending,
// running, stopping, completed, skipped. Written in JSON as its lower-case
// word; never read. A job has no status field of its own: the reporter
// says which state it reports.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"

namespace zr::execution::job {

enum class JobStatus : uint8_t { Idle, Pending, Running, Stopping, Completed, Skipped };

inline constexpr std::array<std::string_view, 6> kJobStatusNames = {"idle",     "pending",   "running",
                                                                    "stopping", "completed", "skipped"};

// to_string(JobStatus), to_json(JobStatus)
//
// The lower-case word, as text or as a String node.
std::string_view to_string(JobStatus status);
doc::Node to_json(JobStatus status);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const JobStatus*);

}  // namespace zr::execution::job
