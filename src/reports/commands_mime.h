// File: reports/commands_mime.h
//
// mime_type_for() guesses an attachment's MIME type from its file name's
// extension, from an embedded table of the common types, compared without
// regard to case: "scope.PNG" -> "image/png", "data.csv" -> "text/csv".
// Without an extension, with one that is not UTF-8 or not in the table:
// "application/octet-stream". Pure; safe on any thread.
#pragma once

#include <string_view>

namespace zr::reports::commands {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

std::string_view mime_type_for(std::string_view file_name);

}  // namespace zr::reports::commands
