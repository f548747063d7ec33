/*
 * Turns what a Python phase returned into a PhaseResult, and a PhaseResult into its display name.
 * Both name tables must follow the enum order: one is indexed by the enum value, and a match's
 * position in the other is cast back to it.
 */
#include "execution/job/phase_result.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace zr::execution::job {
namespace {

constexpr std::array<std::string_view, 5> kDisplayNames = {"Continue", "Retry", "Skip", "Stop", "Fail"};
constexpr std::array<std::string_view, 5> kUpperNames = {"CONTINUE", "RETRY", "SKIP", "STOP", "FAIL"};

}  // namespace

std::string_view display_name(PhaseResult result) { return kDisplayNames[static_cast<size_t>(result)]; }

Result<PhaseResult> from_python_result(const features::operator_ui::PythonPhaseResult& verdict) {
  using Kind = features::operator_ui::PythonPhaseResult::Kind;
  switch (verdict.kind()) {
    case Kind::Boolean: return std::get<bool>(verdict.value) ? PhaseResult::Continue : PhaseResult::Fail;
    case Kind::Null: return PhaseResult::Continue;
    // Only a text goes on past the switch, so the string read below matches the kind.
    case Kind::Text: break;
  }
  const std::string& text = std::get<std::string>(verdict.value);
  // The phase's text may be any bytes; only valid UTF-8 goes to the case mapper.
  if (unicode::is_valid_utf8(text)) {
    std::string upper = unicode::to_upper(text);
    for (size_t i = 0; i < kUpperNames.size(); ++i)
      if (upper == kUpperNames[i]) return static_cast<PhaseResult>(i);
  }
  // Reached by invalid UTF-8 as well as by an unmatched word; the message takes the original text,
  // not the upper-cased copy.
  return std::unexpected(fmt::format("Unknown phase result: {}", text));
}

}  // namespace zr::execution::job
