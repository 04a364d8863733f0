#include "zentl/public/moduleLogger.h"

#include <log4cplus/config.hxx>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <atomic>
#include <codecvt>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <mutex>

#include "zentl/public/hostProcess.h"
#include "zentl/public/logFolder.h"
#include "zentl/public/logSettings.h"

namespace zentl {

namespace {

const char* const kAgentRootVariable = "AGENT_ROOT_DIR";
// Local date and time, the message, a space and the line end.
const log4cplus::tchar kRecordPattern[] = LOG4CPLUS_TEXT("%D{%Y%m%d %H:%M:%S} %m %n");
constexpr bool kImmediateFlush = true;
constexpr bool kCreateDirectories = false;

struct LevelMapping {
  int level;
  log4cplus::LogLevel libraryLevel;
};
constexpr LevelMapping kLevels[] = {
    {100, log4cplus::TRACE_LOG_LEVEL}, {200, log4cplus::DEBUG_LOG_LEVEL},
    {300, log4cplus::INFO_LOG_LEVEL},  {400, log4cplus::WARN_LOG_LEVEL},
    {500, log4cplus::ERROR_LOG_LEVEL}, {600, log4cplus::FATAL_LOG_LEVEL},
};

// Set once, before log4cplus starts; never reset, not even by shutdown.
std::once_flag startedFlag;
// Serialises configurations, so two first calls attach one appender.
std::mutex configureMutex;
// Configurations under way: a logger seen while one runs may not have its
// appender yet.
std::atomic<int> configuring{0};

class ConfigurationMark {
 public:
  ConfigurationMark() { ++configuring; }
  ~ConfigurationMark() { --configuring; }
  ConfigurationMark(const ConfigurationMark&) = delete;
  ConfigurationMark& operator=(const ConfigurationMark&) = delete;
};

void startLibrary() {
  std::call_once(startedFlag, [] { log4cplus::initialize(); });
}

// The records reach the file as UTF-8 in either build of log4cplus. The
// narrow build writes its UTF-8 bytes as they are; the wide one writes
// through a wide stream, which the default "C" locale lets convert nothing
// beyond ASCII (libstdc++ throws from the stream's buffer then, at the
// latest when the file is closed), so it gets a UTF-8 conversion.
[[maybe_unused]] void useUtf8Records(log4cplus::FileAppenderBase&, char) {}
[[maybe_unused]] void useUtf8Records(log4cplus::FileAppenderBase& appender, wchar_t) {
  // std::codecvt_utf8_utf16 is deprecated, and still the standard's only
  // UTF-8 to UTF-16 facet.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  // Takes UTF-16 text (assignLogText hands over well-formed UTF-16 only).
  appender.imbue(std::locale(appender.getloc(), new std::codecvt_utf8_utf16<wchar_t>));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
}

log4cplus::SharedAppenderPtr createAppender(const WideString& module, const LogSettings& settings) {
  // log4cplus counts its appenders' references itself: the shared pointer
  // takes ownership of the new object.
  auto* file = new log4cplus::RollingFileAppender(toLogText(logFilePath(module)),
                                                  settings.maxFileSize, settings.maxBackupIndex,
                                                  kImmediateFlush, kCreateDirectories);
  log4cplus::SharedAppenderPtr appender(file);
  appender->setName(toLogText(module));
  appender->setLayout(std::make_unique<log4cplus::PatternLayout>(kRecordPattern));
  useUtf8Records(*file, log4cplus::tchar());
  return appender;
}

}  // namespace

bool toLibraryLevel(int level, log4cplus::LogLevel& libraryLevel) {
  for (const LevelMapping& entry : kLevels) {
    if (entry.level != level) continue;
    libraryLevel = entry.libraryLevel;
    return true;
  }
  return false;
}

log4cplus::LogLevel thresholdLevel(int level) {
  log4cplus::LogLevel libraryLevel = log4cplus::INFO_LOG_LEVEL;
  toLibraryLevel(level, libraryLevel);
  return libraryLevel;
}

WideString logFolder() {
  const char* root = std::getenv(kAgentRootVariable);
  if (root != nullptr && root[0] != 0) {
    return toWide(root, std::strlen(root), kCodePageUtf8) + PAL_PATH_SEPARATOR_W + W("log");
  }
  return hostProcessPath().directory;
}

WideString logFilePath(const WideString& module) {
  return logFolder() + PAL_PATH_SEPARATOR_W + module + W(".log");
}

bool isModuleConfigured(const WideString& module) {
  bool exists = log4cplus::Logger::exists(toLogText(module));
  return exists && configuring.load() == 0;
}

bool configureModuleLogger(const WideString& module) {
  startLibrary();
  if (module.empty()) return false;
  std::lock_guard<std::mutex> lock(configureMutex);
  log4cplus::tstring name = toLogText(module);
  if (log4cplus::Logger::exists(name)) return true;
  ConfigurationMark mark;
  LogSettings settings = readLogSettings(toNarrow(module, kCodePageGbk));
  log4cplus::SharedAppenderPtr appender = createAppender(module, settings);
  log4cplus::Logger logger = log4cplus::Logger::getInstance(name);
  logger.addAppender(appender);
  logger.setLogLevel(thresholdLevel(settings.level));
  return true;
}

}  // namespace zentl
