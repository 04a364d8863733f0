#include "zentl/public/zentl.h"

#include <log4cplus/config.hxx>
#include <log4cplus/logger.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zentl/public/hostProcess.h"
#include "zentl/public/moduleLogger.h"
#include "zentl/public/zentlText.h"

namespace zentl {

namespace {

constexpr size_t kInitialBufferChars = 512;
// A message that does not fit this many characters is dropped.
constexpr size_t kMaxBufferChars = 0x200000;

// printf into count characters; -1 when the output with its terminator does
// not fit, as the wide formatter reports truncation.
int formatNarrow(char* buffer, size_t count, const char* format, va_list args) {
  int result = std::vsnprintf(buffer, count, format, args);
  if (result < 0 || static_cast<size_t>(result) >= count) return -1;
  return result;
}

int formatWide(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  return _vsnwprintf(buffer, count, format, args);
}

// Formats into a buffer that grows until the message fits; false when it
// would need more than kMaxBufferChars.
template <typename Char, typename Formatter>
bool formatMessage(const Char* format, size_t formatLength, va_list args, Formatter formatter,
                   std::basic_string<Char>& message) {
  std::vector<Char> buffer(kInitialBufferChars, 0);
  size_t wanted = formatLength + formatLength / 2 + 1;
  if (buffer.size() < wanted) buffer.resize(wanted, 0);
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    int result = formatter(buffer.data(), buffer.size() - 1, format, attempt);
    va_end(attempt);
    if (result < 0) {
      if (buffer.size() > kMaxBufferChars || buffer.size() * 2 > kMaxBufferChars) return false;
      buffer.resize(buffer.size() * 2, 0);
      continue;
    }
    size_t length = static_cast<size_t>(result);
    if (length >= buffer.size() - 1) {  // a formatter that reports the length it needs
      buffer.resize(length + 2, 0);
      continue;
    }
    message.assign(buffer.data(), length);
    return true;
  }
}

// Ends a variable argument list on every path out of the entry.
class ArgsEnd {
 public:
  explicit ArgsEnd(va_list& list) : args(list) {}
  ~ArgsEnd() { va_end(args); }
  ArgsEnd(const ArgsEnd&) = delete;
  ArgsEnd& operator=(const ArgsEnd&) = delete;

 private:
  va_list& args;
};

// "[P:1234]" and the like.
WideString idPrefix(const char* tag, DWORD id) {
  std::string text = tag + std::to_string(static_cast<int>(id)) + "]";
  return toWide(text.data(), text.size(), kCodePageUtf8);
}

// Cut at the last dot: "bruteForce" stays, "agent.exe" gives "agent".
WideString moduleName(const WCHAR* module) {
  WideString name = module != nullptr ? WideString(module) : hostProcessPath().fileName;
  size_t dot = name.rfind(W('.'));
  if (dot != WideString::npos) name.erase(dot);
  return name;
}

void logText(const WCHAR* module, int level, const WCHAR* text) {
  WideString name = moduleName(module);
  if (name.empty()) return;
  if (!isModuleConfigured(name) && !configureModuleLogger(name)) return;
  log4cplus::Logger logger = log4cplus::Logger::getInstance(toLogText(name));
  WideString message = idPrefix("[P:", GetCurrentProcessId()) + idPrefix("[T:", GetCurrentThreadId());
  if (text != nullptr) message += text;
  log4cplus::LogLevel libraryLevel = log4cplus::NOT_SET_LOG_LEVEL;
  if (!toLibraryLevel(level, libraryLevel)) return;
  if (!logger.isEnabledFor(libraryLevel)) return;
  logger.forcedLog(libraryLevel, toLogText(message), __FILE__, __LINE__, __func__);
}

}  // namespace

}  // namespace zentl

void ZentlPrint(const char* module, int level, const char* format, ...) {
  if (format == nullptr) return;
  try {
    std::string message;
    va_list args;
    va_start(args, format);
    zentl::ArgsEnd end(args);
    if (!zentl::formatMessage(format, std::strlen(format), args, zentl::formatNarrow, message)) {
      return;
    }
    size_t moduleLength = module != nullptr ? std::strlen(module) : 0;
    zentl::WideString wideModule = zentl::toWide(module, moduleLength, zentl::kCodePageUtf8);
    zentl::WideString wideMessage =
        zentl::toWide(message.data(), message.size(), zentl::kCodePageUtf8);
    ZentlT(wideModule.empty() ? nullptr : wideModule.c_str(), level, wideMessage.c_str());
  } catch (...) {
    // Logging never changes the caller's flow.
  }
}

void ZentlPrintW(const WCHAR* module, int level, const WCHAR* format, ...) {
  if (format == nullptr) return;
  try {
    zentl::WideString message;
    va_list args;
    va_start(args, format);
    zentl::ArgsEnd end(args);
    if (!zentl::formatMessage(format, wcslen(format), args, zentl::formatWide, message)) return;
    ZentlT(module, level, message.c_str());
  } catch (...) {
    // Logging never changes the caller's flow.
  }
}

void ZentlT(const WCHAR* module, int level, const WCHAR* text) {
  try {
    zentl::logText(module, level, text);
  } catch (...) {
    // Logging never changes the caller's flow.
  }
}

void ZentlShutdown() {
  try {
    log4cplus::threadCleanup();
    log4cplus::deinitialize();
  } catch (...) {
    // Logging never changes the caller's flow.
  }
}
