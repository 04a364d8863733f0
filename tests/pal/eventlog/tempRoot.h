// A fresh emulated system per test: its own WINSIM_ROOT, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pal/sim/sim.h"

// Gives each test its own temporary directory as WINSIM_ROOT, set before the test body makes a
// call, and resets the simulator's faults before and after so that none carries over into another
// test.
class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "winsim-evtsvc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    setenv("WINSIM_ROOT", root.c_str(), 1);
    pal::sim::ResetFaults();
  }
  void TearDown() override {
    pal::sim::ResetFaults();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string root;
};
