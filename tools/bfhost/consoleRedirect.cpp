/*
 * Moves the original standard output to a private stream and points descriptor 1 elsewhere until
 * the object is destroyed. Begin does the steps that can fail before or at the dup2 call, so a
 * failure leaves descriptor 1 as it was; the destructor reverses the change.
 */
#include "tools/bfhost/consoleRedirect.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fdopen _fdopen
#define open _open
constexpr int kOutput = 1;
constexpr int kError = 2;
constexpr int kConsoleFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY;
constexpr int kConsoleMode = _S_IREAD | _S_IWRITE;
#else
#include <unistd.h>
constexpr int kOutput = STDOUT_FILENO;
constexpr int kError = STDERR_FILENO;
constexpr int kConsoleFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kConsoleMode = 0644;
#endif

namespace bfhost {

bool ConsoleRedirect::Begin(const std::string& consolePath, std::string& error) {
  // A second call changes nothing, even with another path.
  if (results != nullptr) return true;
  // Text already buffered in stdout belongs to the old target; unflushed, it would come out at the
  // new one.
  std::fflush(stdout);
  int target = kError;
  int opened = -1;
  if (!consolePath.empty()) {
    opened = open(consolePath.c_str(), kConsoleFlags, kConsoleMode);
    if (opened < 0) {
      error = "cannot open console file '" + consolePath + "': " + std::strerror(errno);
      return false;
    }
    target = opened;
  }
  const int saved = dup(kOutput);
  FILE* stream = saved >= 0 ? fdopen(saved, "w") : nullptr;
  if (stream == nullptr || dup2(target, kOutput) < 0) {
    error = std::string("cannot set standard output aside: ") + std::strerror(errno);
    if (stream != nullptr) {
      // fclose also closes saved, so the plain close is only for the case where fdopen gave no
      // stream.
      std::fclose(stream);
    } else if (saved >= 0) {
      close(saved);
    }
    if (opened >= 0) close(opened);
    return false;
  }
  if (opened >= 0) close(opened);
  savedOutput = saved;
  results = stream;
  return true;
}

ConsoleRedirect::~ConsoleRedirect() {
  if (results == nullptr) return;
  // Must come before dup2, while descriptor 1 still leads to the console target; otherwise
  // buffered console lines would end up among the results.
  std::fflush(stdout);
  std::fflush(results);
  dup2(savedOutput, kOutput);
  std::fclose(results);  // closes savedOutput
}

}  // namespace bfhost
