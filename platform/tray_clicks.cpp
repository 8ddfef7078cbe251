/*
 * Passes tray picks from post() to one worker thread through a locked deque. The worker takes them
 * in posting order and runs each callback with the lock released, so a slow callback doesn't hold
 * up post().
 */
#include "platform/tray_clicks.hpp"

namespace kx::platform {

// thread_ is declared last, so the queue, mutex and flag exist before loop() uses them.
TrayClickHandler::TrayClickHandler(TrayActions actions) : actions_(std::move(actions)), thread_([this] { loop(); }) {}

TrayClickHandler::~TrayClickHandler() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void TrayClickHandler::post(TrayAction action) {
  if (action == TrayAction::Quit || action == TrayAction::None) return;
  {
    std::lock_guard lock(mu_);
    clicks_.push_back(action);
  }
  ready_.notify_one();
}

void TrayClickHandler::loop() {
  for (;;) {
    TrayAction next;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return ending_ || !clicks_.empty(); });
      // Tests the queue, not ending_, so picks left at destruction still run.
      if (clicks_.empty()) return;
      next = clicks_.front();
      clicks_.pop_front();
    }
    carryOut(next);
  }
}

void TrayClickHandler::carryOut(TrayAction action) {
  const std::function<void()>* todo = nullptr;
  switch (action) {
    case TrayAction::OpenWindow: todo = &actions_.open; break;
    case TrayAction::OpenReceived: todo = &actions_.openReceived; break;
    case TrayAction::CancelTransfers: todo = &actions_.cancelTransfers; break;
    case TrayAction::None:
    case TrayAction::Quit: break;
  }
  if (todo && *todo) (*todo)();
}

}  // namespace kx::platform
