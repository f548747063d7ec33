/*
 * Exercises the tracker through its public calls, checking after each change that the
 * job-to-worker and worker-to-job lookups and the busy count agree. One test follows jobs through
 * assignment, release and reuse of a worker; the other shows that refused assignments leave no
 * trace.
 */
#include "execution/state/worker_state.h"

#include <gtest/gtest.h>

namespace zr::execution::state {
namespace {

TEST(WorkerStateTracker, AssignAndRelease) {
  WorkerStateTracker tracker(4);
  EXPECT_EQ(tracker.worker_count(), 4u);
  EXPECT_FALSE(tracker.any_busy());

  Uuid a = new_uuid_v4();
  Uuid b = new_uuid_v4();
  ASSERT_TRUE(tracker.assign_job(2, a));
  ASSERT_TRUE(tracker.assign_job(0, b));
  EXPECT_EQ(tracker.busy_count(), 2u);
  EXPECT_EQ(tracker.job_of(2), a);
  // Worker 0 is a real answer here, distinct from the empty optional that means no worker.
  EXPECT_EQ(tracker.worker_of(b), 0u);
  EXPECT_FALSE(tracker.job_of(1));

  EXPECT_EQ(tracker.release_by_job(a), 2u);
  EXPECT_FALSE(tracker.job_of(2));
  EXPECT_FALSE(tracker.worker_of(a));
  EXPECT_EQ(tracker.busy_count(), 1u);
  // A job no worker holds: nothing, no change.
  EXPECT_FALSE(tracker.release_by_job(a));
  EXPECT_EQ(tracker.busy_count(), 1u);
  // The freed worker takes a new job.
  EXPECT_TRUE(tracker.assign_job(2, new_uuid_v4()));
}

TEST(WorkerStateTracker, AssignErrorsChangeNothing) {
  WorkerStateTracker tracker(4);
  Uuid a = new_uuid_v4();
  auto unknown = tracker.assign_job(5, a);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Worker 5 not found");
  EXPECT_FALSE(tracker.any_busy());

  ASSERT_TRUE(tracker.assign_job(1, a));
  Uuid b = new_uuid_v4();
  auto busy = tracker.assign_job(1, b);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Worker 1 is already busy");
  EXPECT_EQ(tracker.job_of(1), a);
  // The refused job must not enter the reverse map either.
  EXPECT_FALSE(tracker.worker_of(b));

  // With no workers even id 0 is out of range, since 0 >= 0.
  WorkerStateTracker none(0);
  EXPECT_EQ(none.assign_job(0, a).error(), "Worker 0 not found");
}

}  // namespace
}  // namespace zr::execution::state
