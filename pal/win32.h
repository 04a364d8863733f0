// The one header through which the code reaches Windows facilities.
// On Windows: the system headers and nothing else. On POSIX: our own
// declarations, implemented by libwinsim.so against the emulated system.
#pragma once

#include "pal/interfaceDecl.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <ntsecapi.h>
#include <iphlpapi.h>
#include <share.h>
#include <io.h>
#define PAL_W_(s) L##s
#define W(s) PAL_W_(s)
#define PAL_PATH_SEPARATOR '\\'
#define PAL_PATH_SEPARATOR_W L'\\'
#else
#include "pal/posix/base/base.h"
#include "pal/posix/com/com.h"
#include "pal/posix/sync/sync.h"
#include "pal/posix/token/token.h"
#include "pal/posix/eventlog/eventlog.h"
#include "pal/posix/registry/registry.h"
#include "pal/posix/audit/audit.h"
#include "pal/posix/module/module.h"
#include "pal/posix/iphlp/iphlp.h"
#include "pal/posix/heap/heap.h"
#include "pal/posix/file/file.h"
#endif
