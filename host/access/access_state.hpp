// What the host keeps to decide who may join and as whom: the PIN guard, the key each
// device id joined with, and the one-time codes of the host window. Guarded by the host
// mutex like the rest of the host's state.
#pragma once

#include "host/access/key_bindings.hpp"
#include "host/access/pin_guard.hpp"
#include "host/access/window_codes.hpp"

namespace kx {

struct AccessState {
  PinGuard pins;
  KeyBindings keys;
  WindowCodes codes;
};

}  // namespace kx
