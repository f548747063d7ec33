// File: grpc_process/run_secret.h
//
// The run secret: one random text per run that every worker and plug
// process of the run reads once at its start from an inherited pipe (never
// its environment or command line, which other processes of the user can
// read in /proc; never a log record), and that every call to their servers
// carries as metadata. The Python servers refuse a call without it, so no
// other local user or process can drive a worker or a plug.
//
// Example:
//   std::string secret = TRY(make_run_secret());
//   opts.run_secret = secret;                         // the child's pipe
//   WorkerClient client(TRY(connect_grpc_channel(port)), port, secret);  // every call
//
// Traps: the secret is a credential; never format it into a message.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::grpc_process {

// The environment variable that tells a child the number of the inherited
// descriptor to read the secret from (the number only, never the secret).
inline constexpr std::string_view kRunSecretFdEnv = "ZR_RUN_SECRET_FD";
// The metadata key under which every call sends it (lower case, as gRPC
// metadata keys are).
inline constexpr std::string_view kRunSecretMetadata = "x-zr-secret";

// make_run_secret()
//
// 32 random bytes from the kernel as 64 lower-case hexadecimal digits. The
// error is the system's ("getrandom: ... (os error N)").
[[nodiscard]] Result<std::string> make_run_secret();

}  // namespace zr::grpc_process
