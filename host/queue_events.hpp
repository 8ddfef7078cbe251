// What the tray reads from the Drop Queue on the host: its events (an item delivered to,
// or failed for, a device) and how many items still wait. Both answer as if the Drop
// Queue were empty and silent until the Drop Queue's host side replaces them.
#pragma once

#include <functional>
#include <string>

namespace kx {

class Host;

// Called with the event word ("delivered" or "failed") and the receiver's name.
using QueueEventFn = std::function<void(const std::string& event, const std::string& receiverName)>;

// Registers the Drop Queue event callback; an empty function removes it. Takes the
// host's locks itself.
void SetOnQueue(Host& h, const QueueEventFn& fn);

// Items in state "waiting" or "sending", for any target. Takes the host's locks itself.
int queuePendingCount(Host& h);

}  // namespace kx
