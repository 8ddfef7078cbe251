// The host-wide cancel reaches pushes to apps and relay pipes, which are not built yet:
// with no push and no pipe running there is nothing to stop and nothing to count.
#include "host/activity.hpp"

namespace kx {

int cancelPushesL(Host&) { return 0; }
void stopRelaysL(Host&) {}

}  // namespace kx
