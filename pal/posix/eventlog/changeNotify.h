// Change notification of the emulated event-log service: one watcher thread
// per watched log file in this process, which pulses the subscribed events
// when the service's writer, in any process, appends to the log or clears
// it (changeCounter.h). Internal to pal/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pal/posix/sync/eventObject.h"

namespace pal {
namespace evt {

// Starts pulsing `event` on changes of the file at `path`; the watch is in
// place when this returns. Returns a subscription id, 0 when the watch
// could not be set up (*error then holds the Win32 code).
uint64_t SubscribeChanges(const std::string& path, std::shared_ptr<EventObject> event,
                          DWORD* error);

// Ends a subscription; the last one of a file stops its watcher thread.
void UnsubscribeChanges(const std::string& path, uint64_t id);

}  // namespace evt
}  // namespace pal
