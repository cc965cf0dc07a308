// The full-disk tests' main: every test runs in a user and mount namespace of
// its own (see private_namespace.h), where it may mount small file systems.
#include <gtest/gtest.h>

#include "private_namespace.h"
#include "small_file_system.h"

int main(int argc, char** argv) {
  small_file_systems_possible() =
      private_namespace_enter(argc, argv, "-rm", "TORVANE_MOUNTNS", "tests on a full file system are skipped");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
