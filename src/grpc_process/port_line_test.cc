/*
 * Checks the start-up line parser against a table of accepted and rejected lines.
 */
#include "grpc_process/port_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::grpc_process {
namespace {

TEST(PortLine, StrictReading) {
  struct Case {
    std::string line;
    std::optional<uint16_t> want;
  };
  // Accepted rows come first, then the rejected ones. 65535 and 65536 sit on both sides of the
  // port limit, 00080 shows that leading zeros are decimal and not octal, and the run of twenty
  // nines would overflow a 32-bit value if the range were checked after the loop.
  const std::vector<Case> cases = {
      {"GRPC_PORT:50051", 50051},
      {"  GRPC_PORT:50051\r", 50051},
      {"\tGRPC_PORT:1 \xE2\x80\x83", 1},  // an em space is White_Space too
      {"GRPC_PORT:+8080", 8080},
      {"GRPC_PORT:0", 0},
      {"GRPC_PORT:00080", 80},
      {"GRPC_PORT:65535", 65535},
      {"GRPC_PORT:", std::nullopt},
      {"GRPC_PORT: 8080", std::nullopt},
      {"GRPC_PORT:-1", std::nullopt},
      {"GRPC_PORT:+", std::nullopt},
      {"GRPC_PORT:++80", std::nullopt},
      {"GRPC_PORT:65536", std::nullopt},
      {"GRPC_PORT:99999999999999999999", std::nullopt},
      {"GRPC_PORT:8080x", std::nullopt},
      {"GRPC_PORT:8080 9090", std::nullopt},
      {"grpc_port:8080", std::nullopt},
      {"PORT:8080", std::nullopt},
      {"", std::nullopt},
      {"GRPC_PORT:\xD9\xA1", std::nullopt},  // a non-ASCII digit
  };
  // The line is printed on failure, since the loop gives no row number.
  for (const Case& c : cases) EXPECT_EQ(parse_port_line(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace zr::grpc_process
