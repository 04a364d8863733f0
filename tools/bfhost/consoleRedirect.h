// Keeps the process's standard output for what the user asked for (alerts,
// replay results) and points file descriptor 1, where the module's console
// lines go (its wprintf), at standard error or at a file. Nothing in the
// module changes. Begin before the module is loaded; the descriptor is
// put back when the object goes.
#pragma once

#include <cstdio>
#include <string>

namespace bfhost {

class ConsoleRedirect {
 public:
  ConsoleRedirect() = default;
  ~ConsoleRedirect();
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

  // consolePath empty: standard error; else that file, created or
  // truncated. False, with the reason in error, when it cannot be done;
  // nothing is changed then.
  bool Begin(const std::string& consolePath, std::string& error);

  // The original standard output, for results; stdout until Begin.
  FILE* Results() const { return results != nullptr ? results : stdout; }

 private:
  FILE* results = nullptr;  // a stream on the saved descriptor
  int savedOutput = -1;
};

}  // namespace bfhost
