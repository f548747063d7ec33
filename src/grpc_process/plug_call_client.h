// File: grpc_process/plug_call_client.h
//
// PlugCallClient calls a plug object's public methods in its plug process
// through the plug-call service ("zr.plugcall.PlugCall"), served on the same
// port as the plug service. A phase's plug proxy in a worker does the same
// from Python; this client serves the back end's own uses and its tests.
//
// The call's arguments and result are JSON texts; an exception in the plug
// comes back as the response's `error` (a CallStatus means the call itself
// failed). Same shared rules as the other clients (grpc_process/call_status.h).
//
// Thread: copies may be used on any threads at once.
//
// Example:
//   PlugCallClient pc(plug_client.connection());
//   zr::plugcall::CallRequest req;
//   req.set_method("measure_voltage");
//   req.set_arguments_json(R"({"args": [1], "kwargs": {}})");
//   auto r = pc.call(req, Deadline::after(10s));
#pragma once

#include <memory>
#include <stop_token>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "grpc_process/grpc_channel.h"
#include "proto/plug_call.pb.h"
#include "runtime/deadline.h"

namespace zr::grpc_process {

class PlugCallClient {
 public:
  // Over an existing connection to the plug process (its channel, port and
  // the run secret).
  explicit PlugCallClient(Connection conn);

  [[nodiscard]] Result<::zr::plugcall::CallResponse, CallStatus> call(const ::zr::plugcall::CallRequest& request,
                                                                      runtime::Deadline deadline,
                                                                      std::stop_token stop = {}) const;

 private:
  Connection conn_;
};

}  // namespace zr::grpc_process
