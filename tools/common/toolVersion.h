// The version line of the tools' --version.
#pragma once

#include <string>

namespace tooltext {

// "NAME 0.1.0 (git 3384e90a1b2c)": the project's version, and the git
// revision it was built from when the build knew it.
std::string VersionText(const char* name);

}  // namespace tooltext
