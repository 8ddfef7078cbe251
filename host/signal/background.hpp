// Work that signalling starts but must not wait for: it may block on the network or on
// a person, and handleWsMessage holds the host mutex.
#pragma once

#include <functional>

namespace kx {

class Host;

// Runs `work` on a thread of its own, without the host mutex, if the host still exists
// by then (the thread holds only a weak reference until it starts). `work` takes mu
// itself when it reports back.
void inBackground(Host& h, std::function<void(Host&)> work);

// Runs `work` on a thread of its own; for callbacks that need nothing of the host.
void inBackground(std::function<void()> work);

}  // namespace kx
