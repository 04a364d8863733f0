// The files section of the sim control API.
#include "pal/posix/base/durability.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {

void SetDurableWrites(bool durable) { pal::SetDurableWrites(durable); }

}  // namespace sim
}  // namespace pal
