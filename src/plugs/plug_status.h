// File: plugs/plug_status.h
//
// emit_plug_status() is the one sender of "plug-status-update-event": it
// builds the PlugStatusUpdateEvent, logs its debug rendering at debug level
// ("PLUG [BACKEND] Emitting plug-status-update: {}") and emits it. Without
// an app handle (the command-line mode) it does nothing at all, not even
// the log line. A failed emit is ignored.
//
// Thread: any; takes no lock but the app handle's and the log's.
//
// Example:
//   emit_plug_status(app, key.text(), key.plug_key, PlugScope::Each, key.slot_id,
//                    PlugStage::Teardown, PlugStatusValue::Destructing);
#pragma once

#include <optional>
#include <string>

#include "execution/events/plug_status_update_event.h"
#include "shell/app_handle.h"

namespace zr::plugs {

void emit_plug_status(shell::AppHandle* app, std::string plug_key, std::string plug_name,
                      execution::events::PlugScope scope, std::optional<std::string> slot_id,
                      execution::events::PlugStage stage, execution::events::PlugStatusValue status);

}  // namespace zr::plugs
