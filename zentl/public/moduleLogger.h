// Module loggers: one log4cplus logger per module name, writing through the
// module's own rolling file.
#pragma once

#include <log4cplus/loglevel.h>

#include "zentl/public/zentlText.h"

namespace zentl {

// The log4cplus level of a numeric level; false for a value the front end
// does not know.
bool toLibraryLevel(int level, log4cplus::LogLevel& libraryLevel);

// The logger's threshold for a settings level; an unknown value is INFO.
log4cplus::LogLevel thresholdLevel(int level);

// logFolder(), then the module's file name.
WideString logFilePath(const WideString& module);

// True once the module's logger exists with its appender attached.
bool isModuleConfigured(const WideString& module);

// Starts log4cplus on first use and attaches the module's rolling file
// appender. Fails only for an empty name; a module already configured is
// left alone. Concurrent first calls attach one appender.
bool configureModuleLogger(const WideString& module);

}  // namespace zentl
