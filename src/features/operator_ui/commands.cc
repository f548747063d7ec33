/*
 * Turns the values an operator submits into the answer a waiting prompt receives. The submission
 * is logged before delivery, so failed ones leave a trace too. The registry is then given the
 * request id and a callable that builds the map of texts, and its outcome selects success or one
 * of two error texts. The text helpers keep no state and can be called on their own.
 */
#include "features/operator_ui/commands.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/log.h"
#include "doc/float_format.h"
#include "doc/json.h"
#include "features/operator_ui/channels.h"
#include "serde/decode.h"

namespace zr::features::operator_ui {
namespace {

constexpr const char* kTarget = "zintrover_studio_lib::features::operator_ui::commands";

std::string debug_option_f64(const std::optional<double>& v) {
  return v ? fmt::format("Some({})", doc::format_f64(*v, doc::FloatFlavor::Yaml)) : std::string("None");
}

// The bound-measurement argument as a diagnostic text: None, or
// Some({"key": UiResponseValue { string_val: .., number_val: .., bool_val: .. }, ...}).
std::string debug_bound(const std::optional<UiResponseValues>& bound) {
  if (!bound) return "None";
  std::string out = "Some({";
  bool first = true;
  // The map iterates in key order, so equal values give the same log text.
  for (const auto& [key, value] : *bound) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: UiResponseValue {{ string_val: {}, number_val: {}, bool_val: {} }}",
                       serde::debug_quoted(key),
                       value.string_val ? fmt::format("Some({})", serde::debug_quoted(*value.string_val)) : "None",
                       debug_option_f64(value.number_val),
                       value.bool_val ? fmt::format("Some({})", *value.bool_val) : "None");
  }
  return out + "})";
}

}  // namespace

std::string number_text(double v) {
  // Handled first to fix the spelling; to_chars would write a NaN in lower case and possibly with
  // a sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest text that reads
  // back as `v`; the widest (denormals, 1e308) fits easily.
  char buf[400];
  // The smallest denormal, 5e-324, takes 326 characters here: "0." and 324 decimals.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  // to_chars writes no terminating zero, so the text is built from the range up to `end`.
  return std::string(buf, end);
}

std::string answer_value_text(const UiResponseValue& value) {
  // Being set decides, not being non-empty: an empty `string_val` still wins over a number beside
  // it.
  if (value.string_val) return *value.string_val;
  if (value.number_val) return number_text(*value.number_val);
  if (value.bool_val) return *value.bool_val ? "true" : "false";
  return "";
}

std::string bound_measurements_json(const UiResponseValues& bound) {
  doc::Node object = doc::Node::map();
  // Numbers stay JSON numbers here: 42.0 is written as 42.0, while answer_value_text() gives "42".
  // A key with no value set is kept as null.
  for (const auto& [key, value] : bound) {
    if (value.string_val) {
      object.add(key, doc::Node::string(*value.string_val));
    } else if (value.number_val) {
      object.add(key, doc::Node::f64(*value.number_val));
    } else if (value.bool_val) {
      object.add(key, doc::Node::boolean(*value.bool_val));
    } else {
      object.add(key, doc::Node::null());
    }
  }
  return doc::write_json(object);
}

Result<void> submit_native_ui_response(std::string_view request_id, const UiResponseValues& values,
                                       const std::optional<UiResponseValues>& bound_measurements) {
  ZR_LOG(Info, kTarget, "🎯 submit_native_ui_response: request_id={}, bound_measurements={}", request_id,
         debug_bound(bound_measurements));
  // Captures by reference, so it is valid only while this call runs.
  auto make_answer = [&] {
    UiAnswer answer;
    for (const auto& [key, value] : values) answer[key] = answer_value_text(value);
    // Comes after the loop so that the bound values replace a submitted value of the same key.
    if (bound_measurements) answer["__bound_measurements__"] = bound_measurements_json(*bound_measurements);
    return answer;
  };
  switch (UI_RESPONSE_CHANNELS().answer(request_id, make_answer)) {
    case AnswerDelivery::Sent:
      return {};
    case AnswerDelivery::NoChannel:
      // Never asked, answered already, dismissed or closed: the answer is
      // used by nobody, and the page is told so.
      ZR_LOG(Debug, kTarget, "📝 UI submission for Python phase (no channel): {}", request_id);
      return std::unexpected(fmt::format("No prompt is waiting for an answer to {}", request_id));
    // Falls through to the shared error below, apart from the NoChannel case, which names the id.
    case AnswerDelivery::ReceiverGone:
      break;
  }
  return std::unexpected(std::string("Failed to send response"));
}

}  // namespace zr::features::operator_ui
