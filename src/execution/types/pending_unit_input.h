// File: execution/types/pending_unit_input.h
//
// PendingUnitInput is one slot of a starting desktop run that waits for the
// operator's unit identification: the procedure's unit rules, against which
// an answer is checked, and the sending end on which the accepted unit
// travels to the waiting run start. Dropping it closes the channel, which
// is how a pending request is cancelled. Once answered, the sender is gone
// and `answered` holds the accepted unit, so that the run's other slots can
// be checked against its serials. Move-only.
#pragma once

#include <optional>

#include "execution/types/unit_info.h"
#include "procedure/schema/unit.h"
#include "runtime/oneshot.h"

namespace zr::execution::types {

struct PendingUnitInput {
  std::optional<procedure::schema::UnitConfig> unit_config;
  std::optional<runtime::OneShotSender<UnitInfo>> sender;
  std::optional<UnitInfo> answered;
};

}  // namespace zr::execution::types
