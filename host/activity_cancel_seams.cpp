// The host-wide cancel reaches pushes to apps, which are not built yet: with no push
// running there is nothing to stop and nothing to count.
#include "host/activity.hpp"

namespace kx {

int cancelPushesL(Host&) { return 0; }

}  // namespace kx
