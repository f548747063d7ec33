// File: python/identifier.h
//
// Display names to Python identifiers, and the check that a key is a plain
// ASCII Python identifier. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace zr::python::identifier {

// to_python_identifier()
//
// Trim, full lower-case, fold accented letters, keep [a-z0-9_], turn white
// space and "-" into "_", collapse runs of "_", prefix "_" before a leading
// digit. The result is empty or a valid identifier; idempotent.
// Example: "Power-On Self Test (POST)" -> "power_on_self_test_post".
std::string to_python_identifier(std::string_view text);

// is_valid_python_identifier()
//
// Non-empty, [A-Za-z_] then [A-Za-z0-9_]*. Keywords pass.
bool is_valid_python_identifier(std::string_view text);

}  // namespace zr::python::identifier
