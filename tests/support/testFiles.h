// Files as the tests read them back.
#pragma once

#include <string>

namespace testsupport {

// The whole content of the file at path; empty when it cannot be read.
std::string ReadAll(const std::string& path);

}  // namespace testsupport
