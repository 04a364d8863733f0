// Repair of a torn append: what a reader makes of a log whose writer died
// between writing a record and updating the header. Internal to pal/.
#pragma once

#include "pal/posix/eventlog/evtFormat.h"

namespace pal {
namespace evt {

// A writer that died between its two writes (record, then header) leaves
// the header one append behind, with record bytes where it says the EOF
// record is. The header still describes whole records only, so the log is
// taken as it says; the dead writer's record is kept when it and the EOF
// record after it were both written in full. The next append then writes
// over whatever is left, so a torn append never wedges the log.
void AdoptTornAppend(const FileView& file, LogHeader* header);

}  // namespace evt
}  // namespace pal
