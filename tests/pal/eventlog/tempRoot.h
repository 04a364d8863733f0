// A fresh emulated system per test: its own WINSIM_ROOT, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pal/sim/sim.h"
#include "tests/support/testFolders.h"

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::MakeTempFolder("winsim-evtsvc-");
    ASSERT_FALSE(root.empty());
    setenv("WINSIM_ROOT", root.c_str(), 1);
    pal::sim::ResetFaults();
  }
  void TearDown() override {
    pal::sim::ResetFaults();
    testsupport::RemoveTempFolder(root);
  }

  std::string root;
};
