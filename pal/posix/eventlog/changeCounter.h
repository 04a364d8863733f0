// A log's change counter: one word in a small file beside the log
// (NAME.evt.changes), mapped shared by every process that writes or watches
// the log. The service's writer bumps it after each append and clear and
// wakes whoever sleeps on it: a futex, which works across processes on a
// shared file mapping and, unlike a file-system watch, costs nothing to
// take down. The file outlives clears, so a watcher follows the new log.
// Internal to pal/.
#pragma once

#include <cstdint>
#include <string>

#include "pal/posix/base/base.h"

namespace pal {
namespace evt {

// The counter of the log at `path`, mapped once per process and kept;
// null with *error set (a Win32 code) when it cannot be made.
uint32_t* ChangeCounterOf(const std::string& path, DWORD* error);

// Counts a change of the log and wakes every process's watchers; a counter
// that cannot be made wakes nobody (the readers' periodic re-check still
// finds the records).
void NoteLogChanged(const std::string& path);

}  // namespace evt
}  // namespace pal
