#include "execution/job/result_context.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "doc/json.h"
#include "doc/node.h"
#include "execution/job/outcome.h"

namespace zr::execution::job {

std::string result_context(const JobResult& result) {
  // std::map orders the member names byte-wise; insert_or_assign lets the
  // last measurement of a name, then the two fixed members, win.
  std::map<std::string, doc::Node> members;
  for (const measurements::Measurement& m : result.measurements) {
    // A limit never measured was not a result of the phase.
    if (std::find(result.unmeasured.begin(), result.unmeasured.end(), m.name) != result.unmeasured.end()) continue;
    doc::Node value = m.value.to_raw_json();
    if (m.aggregations) {
      doc::Node list = doc::Node::seq();
      for (const auto& agg : *m.aggregations) list.push(agg.to_json());
      doc::Node wrapped = doc::Node::map();
      wrapped.add("__aggregations__", std::move(list));
      wrapped.add("__value__", std::move(value));
      value = std::move(wrapped);
    }
    members.insert_or_assign(m.name, std::move(value));
  }
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(result.completed_at - result.started_at);
  members.insert_or_assign("duration_ms", doc::Node::i64(duration.count()));
  members.insert_or_assign("outcome", doc::Node::string(std::string(to_string(result.outcome))));

  doc::JsonWriter w(/*pretty=*/false);
  w.begin_object();
  for (const auto& [name, value] : members) {
    w.key(name);
    w.node(value);
  }
  w.end_object();
  return std::move(w).take();
}

}  // namespace zr::execution::job
