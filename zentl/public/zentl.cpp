#include "zentl/public/zentl.h"

// Placeholder until the log front end lands.
void ZentlPrint(const char*, int, const char*, ...) {}
void ZentlPrintW(const WCHAR*, int, const WCHAR*, ...) {}
void ZentlT(const WCHAR*, int, const WCHAR*) {}
void ZentlShutdown() {}
