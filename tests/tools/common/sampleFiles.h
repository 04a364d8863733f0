// The public .evtx samples beside the repository, and files made from
// them for the tests of tools/common.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/testFiles.h"

namespace samples {

// The samples folder; tests skip when it is absent.
bool Present();
std::string Folder();
// Every .evtx there, by full path, sorted.
std::vector<std::string> EvtxFiles();
// The name of a sample without folder and extension.
std::string NameOf(const std::string& path);
std::string PathOf(const std::string& name);

using testsupport::ReadAll;
void WriteAll(const std::string& path, const std::string& bytes);

}  // namespace samples

#define SKIP_WITHOUT_SAMPLES()                                                         \
  do {                                                                                 \
    if (!samples::Present())                                                           \
      GTEST_SKIP() << "the .evtx samples are not there (" << samples::Folder() << ")"; \
  } while (false)
