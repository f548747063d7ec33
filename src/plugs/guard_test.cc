/*
 * Tests the scope guard that gives a job's plug allocation back when it is destroyed. Each test
 * allocates through allocate_with_guard() on a real ResourceManager, ends the guard's life in some
 * way, then reads the manager's record and pool copies to see what came back. Captured log records
 * show what the drop reported. No plug process is started: records and free pools are enough to
 * observe a release.
 */
#include "plugs/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/log_capture.h"
#include "plugs/log_targets.h"

namespace zr::plugs {
namespace {

class Guard : public ::testing::Test {
 protected:
  std::shared_ptr<ResourceManager> rm_ = std::make_shared<ResourceManager>(".");
  const Uuid job_ = new_uuid_v4();
  const Uuid other_ = new_uuid_v4();

  size_t records_of(const Uuid& job) const {
    size_t n = 0;
    // The comparison yields a bool, so each matching record adds one and the others add zero.
    for (const ResourceAllocation& a : rm_->allocations()) n += a.job_id == job;
    return n;
  }
  std::vector<std::string> released_lines(const log::CaptureSink& sink) const {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
      if (r.target == kGuardTarget) out.push_back(r.message);
    return out;
  }
};

TEST_F(Guard, DroppingTheGuardReleasesTheAttempt) {
  log::CaptureSink sink;
  // No free pool is set in this test, so both jobs can ask for "psu" at once. Just the job id
  // tells their records apart.
  ASSERT_TRUE(rm_->allocate_resources(other_, {"psu"}));
  {
    Result<ResourceGuard> guard = allocate_with_guard(rm_, job_, {"psu", "dmm"});
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(records_of(job_), 1u);
    // The job task's own allocation under the same id goes with the guard.
    ASSERT_TRUE(rm_->allocate_resources(job_, {"psu", "dmm"}));
    EXPECT_EQ(records_of(job_), 2u);
    EXPECT_TRUE(released_lines(sink).empty());
  }
  EXPECT_EQ(records_of(job_), 0u);
  EXPECT_EQ(records_of(other_), 1u);
  // Two records went, yet one line is expected: the drop is logged once per guard, not once per
  // record.
  EXPECT_EQ(released_lines(sink), std::vector<std::string>{"Resources released for job " + job_.to_string() + " via Drop"});
  EXPECT_EQ(sink.records().back().level, log::Level::Debug);
}

TEST_F(Guard, ReleasedOnEveryWayOutOfTheTask) {
  const InstanceKey psu_a = InstanceKey::each("psu", "a");
  // With a single instance in the pool, can_allocate_resources() is false exactly while a guard
  // holds it, so a missed release would show.
  rm_->set_free_pool("psu", {psu_a});
  // Early return.
  auto early = [&](bool fail) -> Result<int> {
    ResourceGuard g = TRY(allocate_with_guard(rm_, job_, {"psu"}));
    if (fail) return std::unexpected(std::string("worker crashed"));
    return 1;
  };
  EXPECT_FALSE(early(true));
  EXPECT_TRUE(rm_->can_allocate_resources({"psu"}));
  // Unwinding.
  try {
    ResourceGuard g = *allocate_with_guard(rm_, job_, {"psu"});
    EXPECT_FALSE(rm_->can_allocate_resources({"psu"}));
    throw std::runtime_error("phase blew up");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(rm_->can_allocate_resources({"psu"}));
  // Moved into a task thread and dropped there; the moved-from guard
  // releases nothing.
  {
    ResourceGuard g = *allocate_with_guard(rm_, job_, {"psu"});
    // The task is declared after g, so its destructor joins the thread before g is destroyed, and
    // the checks below the block see both guards gone.
    std::jthread task([moved = std::move(g)] { EXPECT_FALSE(moved.released()); });
    EXPECT_TRUE(g.released());
  }
  EXPECT_EQ(rm_->free_pools().at("psu"), std::set<InstanceKey>{psu_a});
  EXPECT_TRUE(rm_->allocations().empty());
  // Move assignment releases what the target held.
  ResourceGuard a = *allocate_with_guard(rm_, job_, {});
  ResourceGuard b = *allocate_with_guard(rm_, other_, {});
  a = std::move(b);
  EXPECT_EQ(records_of(job_), 0u);
  EXPECT_EQ(records_of(other_), 1u);
}

TEST_F(Guard, RefusedAllocationAndARecordAlreadyGone) {
  rm_->set_free_pool("psu", {InstanceKey::each("psu", "a")});
  rm_->set_free_pool("dmm", {});
  // "psu" is taken first, then "dmm" is refused, so the pool size of 1 below proves the rollback.
  Result<ResourceGuard> refused = allocate_with_guard(rm_, job_, {"psu", "dmm"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No available instances of dmm");
  EXPECT_TRUE(rm_->allocations().empty());
  EXPECT_EQ(rm_->free_pools().at("psu").size(), 1u);

  log::CaptureSink sink;
  {
    ResourceGuard g = *allocate_with_guard(rm_, job_, {"psu"});
    // The record goes while the guard still lives, so the drop finds nothing to release and must
    // still log its line without a warning or error.
    ASSERT_TRUE(rm_->release_resources(job_));
  }
  EXPECT_EQ(released_lines(sink), std::vector<std::string>{"Resources released for job " + job_.to_string() + " via Drop"});
  EXPECT_TRUE(sink.messages(log::Level::Error).empty());
  EXPECT_TRUE(sink.messages(log::Level::Warn).empty());
}

}  // namespace
}  // namespace zr::plugs
