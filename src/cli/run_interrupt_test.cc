#include "cli/run_interrupt.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "test_dir.h"

namespace zr::cli {
namespace {

using execution::orchestrator::Orchestrator;

Orchestrator make_orchestrator(const test::TempDir& dir) {
  procedure::schema::ProcedureDefinition p;
  p.name = "p";
  p.version = "1";
  return Orchestrator::create(2, dir.path().string(), "exec", "run", p, "interrupt-test-secret");
}

// An interrupt that came before the orchestrator existed is applied when it
// attaches: the start-up is stopped before uv or a worker is started.
TEST(RunInterrupt, EarlyInterruptStopsTheStartUp) {
  test::TempDir dir;
  RunInterrupt interrupt;
  EXPECT_EQ(interrupt.signal(), std::nullopt);
  EXPECT_EQ(interrupt.interrupt(SIGINT), 1);
  EXPECT_EQ(interrupt.interrupt(SIGTERM), 2);
  EXPECT_EQ(interrupt.signal(), SIGINT);

  Orchestrator o = make_orchestrator(dir);
  {
    RunInterrupt::Attached attached(interrupt, o);
    Status<> init = o.initialize();
    EXPECT_FALSE(init.has_value());
    attached.started();
    // The kill path of a started run: the run is flagged as stopping and
    // force-killed.
    std::shared_lock lock(o.state->mutex);
    EXPECT_TRUE(o.state->value.stopping);
    EXPECT_TRUE(o.state->value.force_kill);
  }
  // Detached: a later interrupt reaches no orchestrator.
  EXPECT_EQ(interrupt.interrupt(SIGINT), 3);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".venv"));
}

}  // namespace
}  // namespace zr::cli
