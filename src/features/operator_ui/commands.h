// File: features/operator_ui/commands.h
//
// The front end's answer to an operator prompt: submit_native_ui_response()
// takes the prompt's entry out of UI_RESPONSE_CHANNELS()
// (features/operator_ui/channels.h), turns the operator's values into the
// answer map of texts, adds the bound measurements as one JSON object text
// under "__bound_measurements__", and sends the map to the waiting phase.
//
// Thread-safe; never blocks beyond the registry's mutex. The command
// dispatcher reads the arguments ("requestId", "values",
// "boundMeasurements") and calls it.
//
// Example:
//   Result<void> r = submit_native_ui_response(id, {{"ok", UiResponseValue{.bool_val = true}}}, std::nullopt);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "features/operator_ui/types.h"

namespace zr::features::operator_ui {

// UiResponseValues
//
// The operator's values by key, as the command receives them.
using UiResponseValues = std::map<std::string, UiResponseValue>;

// submit_native_ui_response()
//
// Delivers the answer to the prompt `request_id`. A request id without an
// entry (never opened, answered, dismissed or closed) is logged at debug
// level ("📝 UI submission for Python phase (no channel): {}") and fails
// with "No prompt is waiting for an answer to {}" (nobody takes it); an entry whose phase no longer waits is removed and fails with
// "Failed to send response".
[[nodiscard]] Result<void> submit_native_ui_response(std::string_view request_id, const UiResponseValues& values,
                                                     const std::optional<UiResponseValues>& bound_measurements);

// answer_value_text()
//
// One value as the answer map holds it: `string_val` unchanged, else
// `number_val` as number_text(), else `bool_val` as "true" or "false", else
// the empty text.
std::string answer_value_text(const UiResponseValue& value);

// number_text()
//
// The shortest decimal text that reads back as `v`, never with an exponent
// and without a fractional part when `v` is whole: 3.0 "3", 2.5 "2.5",
// 1e21 "1000000000000000000000", 1e-7 "0.0000001".
std::string number_text(double v);

// bound_measurements_json()
//
// The bound values as one compact JSON object text: each value a JSON
// string (`string_val`), else number, else boolean, else null.
std::string bound_measurements_json(const UiResponseValues& bound);

}  // namespace zr::features::operator_ui
