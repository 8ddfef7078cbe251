/*
 * Turns a stream of active/inactive values into paired hold and release calls, with a do-nothing
 * inhibitor for systems without one.
 */
#include "platform/keep_awake.hpp"

namespace kx::platform {

namespace {

class NoKeepAwake final : public KeepAwake {
 public:
  std::expected<void, std::string> hold() override { return {}; }
  void release() override {}
};

}  // namespace

std::unique_ptr<KeepAwake> makeNoKeepAwake() { return std::make_unique<NoKeepAwake>(); }

void runKeepAwake(KeepAwakeQueue& queue, KeepAwake& keepAwake, const std::function<void(const std::string&)>& onError) {
  bool held = false;
  while (auto active = queue.take()) {
    if (*active == held) continue;
    if (*active) {
      if (auto ok = keepAwake.hold(); !ok) {
        if (onError) onError(ok.error());
        // `held` stays false, so a following true is not skipped as a repeat and calls hold()
        // again.
        continue;
      }
      held = true;
    } else {
      keepAwake.release();
      held = false;
    }
  }
  if (held) keepAwake.release();
}

}  // namespace kx::platform
