/*
 * A job is copied into the protobuf message group by group, and optional fields are set only when
 * the job has them, so the reader can tell absent from zero or empty. The previous results come
 * last, by one of two routes: a span of log changes together with a view that names it, or the
 * whole set.
 */
#include "execution/worker/job_command.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "doc/json.h"
#include "grpc_process/socket_folder.h"
#include "python/identifier.h"

namespace zr::execution::worker {
namespace {

// 2^40 becomes 4294967295, where a bare cast would give 0.
uint32_t saturated_u32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

::worker::JobCommand build_job_command(const job::Job& job, const PlugEndpoints& plugs, std::optional<uint64_t> base) {
  ::worker::JobCommand cmd;
  cmd.set_job_id(job.id.to_string());
  cmd.set_slot_id(job.slot_id ? *job.slot_id : std::string(kSharedSlot));
  cmd.set_phase_name(job.phase_name);
  cmd.set_module(job.python_module);
  cmd.set_callable_name(job.python_callable);
  // The map is walked in key order and entries are assigned, not inserted, so a later key with the
  // same identifier replaces the earlier one.
  for (const auto& [key, port] : plugs) {
    (*cmd.mutable_plug_endpoints())[python::identifier::to_python_identifier(key)] =
        grpc_process::socket_address(port);
  }
  ::worker::UiConfig* form = cmd.mutable_ui_config();  // always written
  for (const features::operator_ui::UiComponent& c : job.ui_config.components) {
    ::worker::UiComponent* out = form->add_components();
    out->set_key(c.key);
    out->set_type(std::string(features::operator_ui::to_string(c.type)));
    if (c.label) out->set_label(*c.label);
    if (c.value) out->set_value_json(doc::write_json(c.value->to_json()));
  }
  if (job.timeout_ms) cmd.set_timeout_ms(*job.timeout_ms);
  cmd.set_retry_count(saturated_u32(job.retry_count));
  cmd.set_retry_limit(saturated_u32(job.retry_limit));
  if (job.unit_info) {
    const types::UnitInfo& u = *job.unit_info;
    ::worker::UnitInfo* out = cmd.mutable_unit_info();
    if (u.serial_number) out->set_serial_number(*u.serial_number);
    if (u.part_number) out->set_part_number(*u.part_number);
    if (u.revision_number) out->set_revision_number(*u.revision_number);
    if (u.batch_number) out->set_batch_number(*u.batch_number);
    if (u.sub_units) {
      for (const auto& [key, serial] : *u.sub_units) (*out->mutable_sub_units())[key] = serial;
    }
  }
  auto& previous = *cmd.mutable_previous_results();
  const std::shared_ptr<const job::ResultsLog>& log = job.previous_results.log();
  // Both are needed: a base without a log behind the results falls through to the full copy below.
  if (base && log) {
    // Read once, so the view and the changes end at the same point.
    const uint64_t generation = job.previous_results.generation();
    ::worker::ResultsView* view = cmd.mutable_results_view();
    view->set_view(log->id());
    view->set_base(*base);
    view->set_generation(generation);
    for (auto& [key, text] : log->changes(*base, generation)) previous[key] = std::move(text);
    return cmd;
  }
  for (const auto& [key, text] : job.previous_results) previous[key] = text;
  return cmd;
}

}  // namespace zr::execution::worker
