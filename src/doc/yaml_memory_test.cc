// The YAML reader's memory bound, measured: hostile documents are read in a
// forked child under an address-space limit, and the child reports how far
// its peak resident memory grew. Skipped under AddressSanitizer, whose
// shadow memory does not fit an address-space limit.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "doc/yaml.h"
#include "hostile_yaml.h"
#include "in_child.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_UNDER_ASAN 1
#endif
#endif

namespace zr::doc {
namespace {

// A "Vm...:" figure of /proc/self/status in bytes, or 0.
size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stoull(line.substr(n)) * 1024;
  }
  return 0;
}

struct Limited {
  test::ChildOutcome child;
  size_t peak_growth = 0;  // bytes of resident memory above the start
  std::string report;      // what `f` returned
};

// Runs `f` in a forked child whose address space may grow by at most
// `headroom` bytes. The child resets its peak resident figure (VmHWM)
// before `f`, so the growth is what `f` took.
Limited in_limited_child(size_t headroom, const std::function<std::string()>& f) {
  Limited out;
  out.child = test::run_in_child([&](std::string& text) {
    rlimit rl{};
    rl.rlim_cur = rl.rlim_max = status_bytes("VmSize:") + headroom;
    ::setrlimit(RLIMIT_AS, &rl);
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    const size_t start = status_bytes("VmRSS:");
    std::string report = f();
    const size_t peak = status_bytes("VmHWM:");
    text = std::to_string(peak > start ? peak - start : 0) + " " + report;
    return 0;
  });
  const std::string& got = out.child.output;
  const size_t space = got.find(' ');
  if (out.child.exited && out.child.code == 0 && space != std::string::npos) {
    out.peak_growth = std::stoull(got.substr(0, space));
    out.report = got.substr(space + 1);
  }
  return out;
}

std::string outcome_of(std::string_view text) {
  auto r = parse_yaml(text);
  return r ? "loaded" : r.error();
}

TEST(ParseYamlMemory, HostileDocumentsStayWithinTheirBound) {
#ifdef ZR_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
  struct Case {
    const char* what;
    std::string text;
    const char* outcome;  // prefix of the outcome
  } cases[] = {
      {"a 1 MiB anchored scalar aliased 1500 times", test::long_anchored_scalar(), "repetition limit exceeded at line 2"},
      {"300000 anchors at depth 250", test::anchors_at_depth(300000), "loaded"},
      {"aliases of aliases of a 4 KiB scalar", test::nested_aliases(), "repetition limit exceeded at line 3"},
      {"a sequence of 1000 empty sequences aliased 5000 times", test::aliased_nodes(), "repetition limit exceeded at line 2"},
  };
  // What the bound allows: a small multiple of the text, the scalar bytes
  // that aliases may add, and the nodes of a tree at the node limit.
  const YamlLimits limits;
  const size_t node_bound = limits.max_nodes * 2 * sizeof(Node);
  for (const Case& c : cases) {
    const size_t bound = 32 * c.text.size() + expansion_budget(c.text.size()) + node_bound + (16u << 20);
    Limited r = in_limited_child(768u << 20, [&] { return outcome_of(c.text); });
    if (!r.child.exited || r.child.code != 0) {
      ADD_FAILURE() << c.what << " under a 768 MiB limit: "
                    << (r.child.exited ? r.child.output : "the child died of signal " + std::to_string(r.child.signal));
      continue;
    }
    EXPECT_TRUE(r.report.starts_with(c.outcome)) << c.what << ": " << r.report;
    EXPECT_LT(r.peak_growth, bound) << c.what << ": " << (r.peak_growth >> 20) << " MiB for a text of "
                                    << (c.text.size() >> 10) << " KiB";
    std::printf("%s: %zu KiB of text, peak grew by %zu MiB\n", c.what, c.text.size() >> 10, r.peak_growth >> 20);
  }
}

}  // namespace
}  // namespace zr::doc
