// The Drop Queue is not part of the host yet: no item ever waits and no event ever comes,
// so there is nothing to remember a callback for.
#include "host/queue_events.hpp"

namespace kx {

void SetOnQueue(Host&, const QueueEventFn&) {}

int queuePendingCount(Host&) { return 0; }

}  // namespace kx
