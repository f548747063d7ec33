// Shared gtest entry point: every test binary runs through here, and each
// ends by checking that none of its child processes is left.
#include <gtest/gtest.h>

#include "no_leftover_children.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zr::test::NoLeftoverChildren);
  return RUN_ALL_TESTS();
}
