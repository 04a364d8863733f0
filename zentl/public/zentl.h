// The diagnostic log's front end: printf-style log calls per module, each
// module writing its own rolling file.
#pragma once

#include "pal/win32.h"

// Numeric levels the front end knows; any other value logs nothing.
#define ZENTL_LEVEL_TRACE 100
#define ZENTL_LEVEL_DEBUG 200
#define ZENTL_LEVEL_INFO 300
#define ZENTL_LEVEL_WARN 400
#define ZENTL_LEVEL_ERROR 500
#define ZENTL_LEVEL_FATAL 600

// Formats are checked against the printf the call ends in: the C99 one of
// GCC's C++ run time on every target (gnu_printf; on MinGW plain printf
// would mean Microsoft's), which clang knows as printf. MSVC has no such
// attribute (its /analyze checks its own run time's printf only).
#if defined(__clang__)
#define ZENTL_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#elif defined(__GNUC__)
#define ZENTL_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define ZENTL_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// module: UTF-8 module name (empty: the host executable's name);
// format: UTF-8 printf format. Never reports a failure.
void ZentlPrint(const char* module, int level, const char* format, ...) ZENTL_PRINTF_FORMAT(3, 4);
// The wide twin: module and format are UTF-16, without conversion.
void ZentlPrintW(const WCHAR* module, int level, const WCHAR* format, ...);
// The core both entries end in; module may be null.
void ZentlT(const WCHAR* module, int level, const WCHAR* text);
// Releases the calling thread's data and closes every appender; later calls
// write nothing.
void ZentlShutdown();

// Call-site formats: "Level: <WORD> File: <source path>, Line: %05d: " then
// the message format; the calling line is the first argument.
#define ZENTL_PRINT_AT(module, level, word, format, ...)                              \
  ZentlPrint(module, level, "Level: " word " File: " __FILE__ ", Line: %05d: " format, \
             __LINE__, ##__VA_ARGS__)
#define ZENTL_PRINTW_AT(module, level, word, format, ...)                                 \
  ZentlPrintW(module, level, W("Level: ") W(word) W(" File: ") W(__FILE__) W(", Line: %05d: ") \
              format, __LINE__, ##__VA_ARGS__)

#define ZENTL_INFO(module, format, ...) \
  ZENTL_PRINT_AT(module, ZENTL_LEVEL_INFO, "INFO", format, ##__VA_ARGS__)
#define ZENTL_ERROR(module, format, ...) \
  ZENTL_PRINT_AT(module, ZENTL_LEVEL_ERROR, "ERROR", format, ##__VA_ARGS__)
#define ZENTL_INFO_W(module, format, ...) \
  ZENTL_PRINTW_AT(module, ZENTL_LEVEL_INFO, "INFO", format, ##__VA_ARGS__)
