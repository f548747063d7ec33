/*
 * Maps outcomes to their JSON words and display names, and JSON words back to outcomes. Both name
 * tables are indexed by the enum's numeric value, so adding or moving an enumerator needs the same
 * change in each.
 */
#include "execution/job/outcome.h"

#include <string>

#include "contract/describe.h"

namespace zr::execution::job {
namespace {

constexpr std::array<std::string_view, 7> kDisplayNames = {"Pass", "Fail", "Error", "Timeout",
                                                           "Stop", "Skip", "Retry"};

}  // namespace

std::string_view to_string(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }

std::string_view display_name(Outcome outcome) { return kDisplayNames[static_cast<size_t>(outcome)]; }

doc::Node to_json(Outcome outcome) { return doc::Node::string(std::string(to_string(outcome))); }

serde::DResult<Outcome> read_outcome(serde::Ctx& c, const doc::Node& node) {
  // read_enum yields the position of the matched word, so the cast below is right only while
  // kOutcomeNames follows the enum order.
  size_t index = TRY(serde::read_enum(c, node, kOutcomeNames, "Outcome"));
  return static_cast<Outcome>(index);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(Outcome, "execution::job", "Outcome", ZR_NODOC,
            return string_enum(kOutcomeNames);)

}  // namespace zr::execution::job
