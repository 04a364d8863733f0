// A host executable for the log tests: it makes the log calls its arguments
// name, so a test can place it beside a "zentl.ini" of its own.
//   log MODULE LEVEL TEXT     one record with TEXT as its message
//   repeat MODULE COUNT SIZE  COUNT INFO records of SIZE characters, numbered
//   shutdown                  ZentlShutdown()
#include <cstdlib>
#include <cstring>
#include <string>

#include "zentl/public/zentl.h"

namespace {

constexpr int kUsageError = 2;

int logOne(char** args) {
  ZentlPrint(args[0], std::atoi(args[1]), "%s", args[2]);
  return 3;
}

int repeat(char** args) {
  int count = std::atoi(args[1]);
  std::string filler(static_cast<size_t>(std::atoi(args[2])), 'x');
  for (int i = 0; i < count; ++i) ZentlPrint(args[0], ZENTL_LEVEL_INFO, "n=%06d %s", i, filler.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc;) {
    int left = argc - i - 1;
    if (std::strcmp(argv[i], "log") == 0 && left >= 3) {
      i += 1 + logOne(argv + i + 1);
    } else if (std::strcmp(argv[i], "repeat") == 0 && left >= 3) {
      i += 1 + repeat(argv + i + 1);
    } else if (std::strcmp(argv[i], "shutdown") == 0) {
      ZentlShutdown();
      i += 1;
    } else {
      return kUsageError;
    }
  }
  return 0;
}
