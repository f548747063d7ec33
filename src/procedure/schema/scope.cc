#include "procedure/schema/scope.h"

#include "contract/describe.h"

namespace zr::procedure::schema {

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(Scope, "procedure::schema", "Scope", ZR_NODOC,
            return string_enum(kScopeNames);)

}  // namespace zr::procedure::schema
