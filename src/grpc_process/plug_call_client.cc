/*
 * Sends one plug-call request as a blocking unary call over the stored connection and returns the
 * decoded response.
 */
#include "grpc_process/plug_call_client.h"

#include <utility>

#include "grpc_process/unary_call.h"

namespace zr::grpc_process {

PlugCallClient::PlugCallClient(Connection conn) : conn_(std::move(conn)) {}

Result<::zr::plugcall::CallResponse, CallStatus> PlugCallClient::call(const ::zr::plugcall::CallRequest& request,
                                                                      runtime::Deadline deadline,
                                                                      std::stop_token stop) const {
  ::zr::plugcall::CallResponse out;
  // On failure TRY returns the CallStatus from here, so `out` is handed back just after a call
  // that succeeded.
  TRY(unary_call(conn_, "/zr.plugcall.PlugCall/Call", request, out, deadline, std::move(stop)));
  return out;
}

}  // namespace zr::grpc_process
