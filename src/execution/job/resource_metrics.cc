#include "execution/job/resource_metrics.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "contract/describe.h"
#include "procedure/schema/validator.h"

namespace zr::execution::job {
namespace {

template <class W>
void emit(W& w, const ResourceMetrics& m) {
  w.begin_object();
  w.key("cpu_usage_percent");
  w.f64(widen_shortest(m.cpu_usage_percent));
  w.key("cpu_time_seconds");
  w.f64(m.cpu_time_seconds);
  w.key("memory_peak_mb");
  w.f64(m.memory_peak_mb);
  w.key("memory_avg_mb");
  w.f64(m.memory_avg_mb);
  w.key("process_count");
  w.u64(m.process_count);
  w.end_object();
}

}  // namespace

double widen_shortest(float v) {
  if (!std::isfinite(v)) return v;
  std::string text = fmt::format("{}", v);  // shortest digits of the float
  double out = v;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

doc::Node ResourceMetrics::to_json() const {
  procedure::schema::detail::TreeWriter w(doc::Format::Json);
  emit(w, *this);
  return std::move(w).take();
}

void ResourceMetrics::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ResourceMetrics, "execution::job", "ResourceMetrics", ZR_NODOC,
            return record({
                req("cpu_usage_percent", f32()),
                req("cpu_time_seconds", f64()),
                req("memory_peak_mb", f64()),
                req("memory_avg_mb", f64()),
                req("process_count", u32()),
            });)

}  // namespace zr::execution::job
