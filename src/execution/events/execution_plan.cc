#include "execution/events/execution_plan.h"

#include "contract/describe.h"

namespace zr::execution::events {
namespace {

template <class T>
doc::Node list_json(const std::vector<T>& items) {
  doc::Node list = doc::Node::seq();
  for (const T& item : items) list.push(item.to_json());
  return list;
}

}  // namespace

doc::Node PlannedPhase::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("phase_key", doc::Node::string(phase_key));
  n.add("phase_name", doc::Node::string(phase_name));
  n.add("stage_scope", doc::Node::string(std::string(procedure::schema::to_string(stage_scope))));
  return n;
}

doc::Node PlannedPlug::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("plug_key", doc::Node::string(plug_key));
  n.add("plug_name", doc::Node::string(plug_name));
  n.add("scope", doc::Node::string(scope));
  return n;
}

doc::Node ExecutionPlan::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("phases", list_json(phases));
  n.add("plugs_all", list_json(plugs_all));
  n.add("plugs_each", list_json(plugs_each));
  doc::Node slot_list = doc::Node::seq();
  for (const std::string& slot : slots) slot_list.push(doc::Node::string(slot));
  n.add("slots", std::move(slot_list));
  n.add("total_expected_jobs", doc::Node::u64(total_expected_jobs));
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ExecutionPlan, "execution::orchestrator::orchestrator", "ExecutionPlan", ZR_NODOC,
            return record({
                req("phases", list(c.reference<PlannedPhase>())),
                req("plugs_all", list(c.reference<PlannedPlug>())),
                req("plugs_each", list(c.reference<PlannedPlug>())),
                req("slots", list(text())),
                req("total_expected_jobs", u32()),
            });)
ZR_DESCRIBE(PlannedPhase, "execution::orchestrator::orchestrator", "PlannedPhase", ZR_NODOC,
            return record({
                req("phase_key", text()),
                req("phase_name", text()),
                req("stage_scope", c.reference<procedure::schema::StageScope>()),
            });)
ZR_DESCRIBE(PlannedPlug, "execution::orchestrator::orchestrator", "PlannedPlug", ZR_NODOC,
            return record({req("plug_key", text()), req("plug_name", text()), req("scope", text())});)
ZR_DESCRIBE(ExecutionPlanEvent, "execution::orchestrator::orchestrator", "ExecutionPlanEvent", ZR_NODOC,
            return wrapper(c.reference<ExecutionPlan>());)

}  // namespace zr::execution::events
