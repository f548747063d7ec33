// File: execution/worker/job_command.h
//
// build_job_command() makes the JobCommand (proto/worker.proto) with which
// a Python phase's ExecutePhase call starts: the job's identity, its Python
// reference, the endpoints of its plug processes, its form, time-out, retry
// figures, unit and the results of the phases before it. Pure; safe on any
// thread.
//
// Example:
//   ::worker::JobCommand cmd = build_job_command(job, {{"Bench PSU", 50123}});
//   // cmd.plug_endpoints(): {"bench_psu": "unix:/tmp/zintrover-studio-Ab12Cd/7.sock"}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "execution/job/job.h"
#include "proto/worker.pb.h"

namespace zr::execution::worker {

// The slot id a job shared by all slots goes by, towards the worker and in
// interface updates.
inline constexpr std::string_view kSharedSlot = "<shared>";

// PlugEndpoints
//
// A job's plug instances: plug key to the port (the socket number,
// grpc_process/socket_folder.h) of the plug process that serves the job's
// instance of that plug.
using PlugEndpoints = std::map<std::string, uint16_t>;

// build_job_command()
//
// The command for `job`: slot "<shared>" for a shared job; each plug under
// to_python_identifier(key) as socket_address(port), "unix:<path>" (when two keys give the
// same identifier, the later key in key order wins); one component per
// form component with its kind's name, its label and its value as compact
// JSON when present; the time-out when the job has one; retry figures
// (saturated at 2^32 - 1); the unit, when the job has one, with its four
// numbers and its sub-units; the previous results as they are.
// With `base` and a job whose previous results are a point in a log, the
// command carries the log's changes from `base` (0: the whole set) to that
// point and names them in `results_view`; otherwise the whole set.
::worker::JobCommand build_job_command(const job::Job& job, const PlugEndpoints& plugs,
                                       std::optional<uint64_t> base = std::nullopt);

}  // namespace zr::execution::worker
