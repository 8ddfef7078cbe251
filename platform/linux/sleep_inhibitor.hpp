// Holding off sleep on Linux through systemd-logind: while held, a "systemd-inhibit" child
// holds a block lock on sleep and idle for as long as it runs; releasing ends the child,
// which drops the lock. Any desktop on systemd honours the lock.
#pragma once

#include <memory>

#include "platform/keep_awake.hpp"

namespace kx::platform {

// The inhibitor when systemd-inhibit is on PATH, else one that does nothing. The child
// runs "tail -f /dev/null --pid=<this process>" under the lock, so the lock goes away by
// itself within a second if this process dies without releasing it.
std::unique_ptr<KeepAwake> makeSleepInhibitor();

}  // namespace kx::platform
