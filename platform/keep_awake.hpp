// Keeping the PC from sleeping while transfers run. The tooltip updater offers "transfers
// active" changes to a KeepAwakeQueue (tray_logic.hpp); one task reads them and holds or
// releases the sleep inhibitor, so the inhibitor is only ever touched from that task's
// thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/tray_logic.hpp"

namespace kx::platform {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Stops the PC from going to sleep until release(). The error says why it could not.
  virtual std::expected<void, std::string> hold() = 0;
  // Lets the PC sleep normally again.
  virtual void release() = 0;
};

// For a PC where nothing can hold sleep off: both calls do nothing.
std::unique_ptr<KeepAwake> makeNoKeepAwake();

// The keep-awake task: reads changes from `queue` until it is closed and drained; true
// holds the inhibitor, false releases it, a repeated value changes nothing. Whatever is
// held is released before returning. A failed hold is passed to `onError` (may be unset)
// and tried again at the next change to true.
void runKeepAwake(KeepAwakeQueue& queue, KeepAwake& keepAwake,
                  const std::function<void(const std::string&)>& onError = {});

}  // namespace kx::platform
