// bfhost's default command: load a module, run its plug-in, stop it.
#pragma once

namespace bfhost {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// argv[0] is the module path; options follow.
int RunCommand(int argc, char** argv);

// The usage text of the run command.
const char* RunUsage();

}  // namespace bfhost
