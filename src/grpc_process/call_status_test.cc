/*
 * Runs a table of gRPC statuses through CallStatus::from(), comparing code and message together,
 * then checks not_ready(), the text form and two code names.
 */
#include "grpc_process/call_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "grpc_process/testdata/grpc_test_support.h"

namespace zr::grpc_process {
namespace {

using grpc::StatusCode;

TEST(CallStatus, SharedRules) {
  struct Case {
    grpc::Status in;
    CallStatus want;
  };
  // The first row comes in as INTERNAL, which shows that the missing-message rule goes by text and
  // not by code. 5242888 is 5 MiB plus 8 bytes and 4194304 is 4 MiB; both numbers must be carried
  // over digit for digit. "(12 vs. x)" has the right shape, but its limit is not a number, so that
  // status stays as it is.
  const std::vector<Case> cases = {
      {{StatusCode::INTERNAL, "No message returned for unary request"},
       {StatusCode::INTERNAL, "Missing response message."}},
      {{StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (5242888 vs. 4194304)"},
       {StatusCode::OUT_OF_RANGE,
        "Error, decoded message length too large: found 5242888 bytes, the limit is: 4194304 bytes"}},
      // A server's own RESOURCE_EXHAUSTED stays as it came.
      {{StatusCode::RESOURCE_EXHAUSTED, "too many calls"}, {StatusCode::RESOURCE_EXHAUSTED, "too many calls"}},
      {{StatusCode::RESOURCE_EXHAUSTED, "odd (12 vs. x)"}, {StatusCode::RESOURCE_EXHAUSTED, "odd (12 vs. x)"}},
      // Transport failures carry the crash marker.
      {{StatusCode::UNAVAILABLE, "Socket closed"}, {StatusCode::UNAVAILABLE, "Connection closed: Socket closed"}},
      {{StatusCode::UNAVAILABLE, "write: Broken pipe"}, {StatusCode::UNAVAILABLE, "write: Broken pipe"}},
      {{StatusCode::FAILED_PRECONDITION, "plug says no"}, {StatusCode::FAILED_PRECONDITION, "plug says no"}},
      {{StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"}, {StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"}},
      {{StatusCode::CANCELLED, "Cancelled"}, {StatusCode::CANCELLED, "Cancelled"}},
  };
  // All rows share this line, so the input's message is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(CallStatus::from(c.in), c.want) << c.in.error_message();

  CallStatus nr = CallStatus::not_ready("tcp connect error: Connection refused (os error 111)");
  EXPECT_EQ(nr.code, StatusCode::UNKNOWN);
  EXPECT_EQ(nr.to_string(),
            "Unknown: Service was not ready: Connection closed: tcp connect error: Connection refused (os error 111)");
  // The table has already checked code and message for this input; here the name from code_name()
  // is put in front.
  EXPECT_EQ(CallStatus::from({StatusCode::UNAVAILABLE, "Socket closed"}).to_string(),
            "Unavailable: Connection closed: Socket closed");
  EXPECT_EQ(code_name(StatusCode::OUT_OF_RANGE), "OutOfRange");
  EXPECT_EQ(code_name(StatusCode::DEADLINE_EXCEEDED), "DeadlineExceeded");
}

}  // namespace
}  // namespace zr::grpc_process
