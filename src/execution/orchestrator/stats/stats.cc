// Placeholder until the statistics land.
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {

events::ExecutionStats Orchestrator::get_stats() const { return {}; }
void Orchestrator::emit_stats(shell::AppHandle*) const {}

}  // namespace zr::execution::orchestrator
