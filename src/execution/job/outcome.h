// File: execution/job/outcome.h
//
// Outcome is the verdict of one job attempt, of a slot or of a run. Written
// in JSON (reports, events) as its lower-case word ("pass" ... "retry");
// log lines and display texts use its capitalised name ("Pass"). Attempts
// take all seven; slots and runs end in pass, fail, error, timeout or stop.
//
// Example:
//   Outcome o = TRY(read_outcome(c, node));      // "timeout" -> Outcome::Timeout
//   ZR_LOG(Info, target, "Job finished: {}", display_name(o));
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"
#include "serde/decode.h"

namespace zr::execution::job {

enum class Outcome : uint8_t { Pass, Fail, Error, Timeout, Stop, Skip, Retry };

inline constexpr std::array<std::string_view, 7> kOutcomeNames = {"pass", "fail", "error", "timeout",
                                                                  "stop", "skip", "retry"};

// to_string(Outcome)
//
// The JSON word: "pass", "fail", "error", "timeout", "stop", "skip", "retry".
std::string_view to_string(Outcome outcome);

// display_name(Outcome)
//
// "Pass", "Fail", "Error", "Timeout", "Stop", "Skip", "Retry".
std::string_view display_name(Outcome outcome);

// to_json(Outcome)
//
// The JSON word as a String node.
doc::Node to_json(Outcome outcome);

// read_outcome()
//
// Exactly one of the seven words, case included ("Timeout" is refused with
// "unknown variant `Timeout`, expected one of `pass`, ..."); anything but a
// string fails with the decoder's type error.
serde::DResult<Outcome> read_outcome(serde::Ctx& c, const doc::Node& node);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const Outcome*);

}  // namespace zr::execution::job
