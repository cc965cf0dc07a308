// The network tests' main: every test runs inside a private network namespace
// (see net_namespace.h), so they reach the loopback and the namespace's own
// addresses only.
#include <gtest/gtest.h>

#include "net_namespace.h"

int main(int argc, char** argv) {
  net_namespace_enter(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
