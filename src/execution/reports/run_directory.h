// File: execution/reports/run_directory.h
//
// The names a slot's report writer gives to what it puts on disk: the run
// directory ("2025-03-07_142501_RUN_9f3c2a1b_bench-a") and the attachment
// files ("4e0c7d21_scope.png"). Slot ids and attachment names come from the
// procedure and the phase code, so they pass through safe_name_component()
// first: a name can never reach outside the run's folder. The records keep
// the ids and names exactly as given; only the names on disk change.
//
// Pure functions, safe on any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zr::execution::reports {

// safe_name_component()
//
// `name` made safe as (part of) one file or directory name: every "/",
// "\" and NUL becomes "_", and a name that is "." or ".." gets "_" in
// front. Every other name comes back unchanged ("bench-a", "scope.png").
std::string safe_name_component(std::string_view name);

// run_directory_name()
//
// `local_time` formatted "%Y-%m-%d_%H%M%S", "_RUN_", the first 8
// characters of `run_id` (all of it when shorter), then "_" and the slot id
// when there is one (through safe_name_component, as is the run-id part).
std::string run_directory_name(const std::tm& local_time, std::string_view run_id,
                               const std::optional<std::string>& slot_id);

// attachment_name_error()
//
// Why `name` cannot name an attachment file, or nothing when it can. A
// name is refused when it is empty, not UTF-8, holds a control character
// (line feed, escape, DEL, C1) or a mark that reorders text on screen
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), or is so long
// that its file name would pass the system's 255 bytes. The text names
// the attachment with such characters written as \u{..}:
// "Invalid attachment name \"a\u{a}b\": it holds a control character".
std::optional<std::string> attachment_name_error(std::string_view name);

// shown_attachment_name()
//
// `name` quoted for a message, each control or reordering character (and
// '"' and '\') as \u{..}: "a\u{a}b.txt". Not UTF-8: U+FFFD in its place.
std::string shown_attachment_name(std::string_view name);

// attachment_file_name()
//
// "{prefix}_{name}", the name through safe_name_component.
std::string attachment_file_name(std::string_view prefix, std::string_view name);

}  // namespace zr::execution::reports
