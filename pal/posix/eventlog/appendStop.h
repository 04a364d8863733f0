// A writer halted in the middle of an append, for tests that kill it there
// (pal/sim/sim.h: StopInAppend). Internal to pal/.
#pragma once

#include <optional>

namespace pal {
namespace evt {

// Where an append halts.
enum class AppendStop {
  InRecord,      // half of the record written, the header not updated
  BeforeHeader,  // the record and its new EOF record written, the header not
};

// After `wholeAppends` more appends of this process, the next one halts at
// `where`.
void ArmAppendStop(AppendStop where, unsigned wholeAppends);

// Called by every append: where this one is to halt, if anywhere.
std::optional<AppendStop> TakeAppendStop();

}  // namespace evt
}  // namespace pal
