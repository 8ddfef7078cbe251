// Holding off sleep on Windows through the thread execution state.
#pragma once

#include <memory>

#include "platform/keep_awake.hpp"

namespace kx::platform::windows {

// hold() asks that the system stay awake (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) and release()
// withdraws the request (ES_CONTINUOUS alone); the display may still turn off. Windows keeps
// this request per thread and drops it when the thread ends, so both calls must come from one
// thread that lives as long as the request should: runKeepAwake's.
std::unique_ptr<KeepAwake> makeWinKeepAwake();

}  // namespace kx::platform::windows
