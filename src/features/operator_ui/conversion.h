// File: features/operator_ui/conversion.h
//
// From the procedure file's ui section (procedure::schema::UIConfig) to the
// form every job of the phase carries (UiConfig). The conversion copies
// field for field and maps kind to kind by position; it never fails and
// never validates (the procedure loader has done that). Pure apart from one
// debug log line; safe on any thread.
//
// Example:
//   job.ui_config = convert_ui_config(phase.ui);
#pragma once

#include <optional>

#include "features/operator_ui/types.h"
#include "procedure/schema/ui.h"

namespace zr::features::operator_ui {

// convert_ui_component()
//
// One file component as a UiComponent: `is_input` from the kind, options
// and the default value converted, `value` left absent.
UiComponent convert_ui_component(const procedure::schema::UIComponent& component);

// convert_ui_config()
//
// The phase's form: no ui section gives no components and no
// `requires_input`, silently; otherwise logs "Converting UI config with {}
// components" at debug level and converts each component in file order.
UiConfig convert_ui_config(const std::optional<procedure::schema::UIConfig>& ui);

}  // namespace zr::features::operator_ui
