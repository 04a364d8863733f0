// A fresh emulated system for every test: WINSIM_ROOT points into a
// temporary folder made before the test and removed after it, and no fault
// injected by another test is left. For the suites that link the emulation
// and GoogleTest.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "pal/sim/sim.h"
#include "tests/support/testFolders.h"

namespace testsupport {

class EmulatedSystemTest : public ::testing::Test {
 protected:
  explicit EmulatedSystemTest(const char* prefix = "winsim-test-") : prefix_(prefix) {}

  void SetUp() override {
    root = MakeTempFolder(prefix_);
    ASSERT_FALSE(root.empty()) << "no temporary folder for " << prefix_;
    setenv("WINSIM_ROOT", root.c_str(), 1);
    pal::sim::ResetFaults();
  }
  void TearDown() override {
    pal::sim::ResetFaults();
    RemoveTempFolder(root);
  }

  std::string root;

 private:
  std::string prefix_;
};

}  // namespace testsupport
