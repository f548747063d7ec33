#include "procedure/error/command_error.h"

#include "contract/describe.h"

namespace zr::procedure::error {

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(CommandError, "procedure::error", "CommandError", ZR_NODOC,
            return record({req("code", c.reference<ErrorCode>()), req("message", text())});)
ZR_DESCRIBE(ErrorCode, "procedure::error", "ErrorCode", ZR_NODOC,
            return string_enum(kErrorCodeNames);)

}  // namespace zr::procedure::error
