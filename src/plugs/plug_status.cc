/*
 * Turns a plug's stage and status into one event, logs it and sends it to the application,
 * dropping the result of the send.
 */
#include "plugs/plug_status.h"

#include <utility>

#include "contract/contract.h"
#include "core/log.h"
#include "plugs/log_targets.h"

namespace zr::plugs {

void emit_plug_status(shell::AppHandle* app, std::string plug_key, std::string plug_name,
                      execution::events::PlugScope scope, std::optional<std::string> slot_id,
                      execution::events::PlugStage stage, execution::events::PlugStatusValue status) {
  // Without an application there is nobody to tell, so nothing is logged either.
  if (!app) return;
  const execution::events::PlugStatusUpdateEvent event{std::move(plug_key), std::move(plug_name), scope,
                                                       std::move(slot_id), stage, status};
  ZR_LOG(Debug, kManagerTarget, "PLUG [BACKEND] Emitting plug-status-update: {}", event.debug_string());
  (void)contract::emit(*app, event);
}

}  // namespace zr::plugs
