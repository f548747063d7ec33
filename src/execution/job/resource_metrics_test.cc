/*
 * Checks the JSON text of ResourceMetrics, filled and default, through the tree and the direct
 * writer, and the widening of floats beneath it.
 */
#include "execution/job/resource_metrics.h"

#include <gtest/gtest.h>

#include <limits>

namespace zr::execution::job {
namespace {

TEST(ResourceMetrics, JsonForm) {
  ResourceMetrics m{12.3f, 0.25, 48.5, 20.0, 3};
  EXPECT_EQ(doc::write_json(m.to_json()),
            R"({"cpu_usage_percent":12.3,"cpu_time_seconds":0.25,"memory_peak_mb":48.5,)"
            R"("memory_avg_mb":20.0,"process_count":3})");
  doc::JsonWriter w;
  m.write_json(w);
  EXPECT_EQ(w.text(), doc::write_json(m.to_json()));

  EXPECT_EQ(doc::write_json(ResourceMetrics{}.to_json()),
            R"({"cpu_usage_percent":0.0,"cpu_time_seconds":0.0,"memory_peak_mb":0.0,)"
            R"("memory_avg_mb":0.0,"process_count":0})");
}

TEST(ResourceMetrics, SinglePrecisionKeepsItsOwnDigits) {
  struct Case {
    float v;
    double want;
  };
  // Each `want` is the double literal with the same digits as the float, compared exactly;
  // 3.4028235e38f is the largest finite float.
  const Case cases[] = {{0.1f, 0.1}, {12.3f, 12.3}, {100.0f, 100.0}, {1e-7f, 1e-7},
                        {3.4028235e38f, 3.4028235e38}, {-0.5f, -0.5}};
  for (const Case& c : cases) EXPECT_EQ(widen_shortest(c.v), c.want) << c.v;
  ResourceMetrics m;
  m.cpu_usage_percent = std::numeric_limits<float>::infinity();
  // The first 26 characters run from the opening brace through the comma after null.
  EXPECT_EQ(doc::write_json(m.to_json()).substr(0, 26), R"({"cpu_usage_percent":null,)");
}

}  // namespace
}  // namespace zr::execution::job
