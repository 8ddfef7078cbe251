#include "platform/windows/keep_awake_win.hpp"

#include <windows.h>

namespace kx::platform::windows {

namespace {

class WinKeepAwake final : public KeepAwake {
 public:
  // The call reports no reason when it fails (only unknown flags make it fail).
  std::expected<void, std::string> hold() override {
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
      return std::unexpected("Windows refused to keep the PC awake");
    return {};
  }

  void release() override { ::SetThreadExecutionState(ES_CONTINUOUS); }
};

}  // namespace

std::unique_ptr<KeepAwake> makeWinKeepAwake() { return std::make_unique<WinKeepAwake>(); }

}  // namespace kx::platform::windows
