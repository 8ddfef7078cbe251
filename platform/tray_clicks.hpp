// The tray's click handler: menu picks are queued and carried out one at a time on a
// thread of their own, so the icon's event loop only ever queues and never waits on the
// host, a disk or a started program.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/tray.hpp"

namespace kx::platform {

class TrayClickHandler {
 public:
  explicit TrayClickHandler(TrayActions actions);
  // Carries out the picks already queued, then ends the thread.
  ~TrayClickHandler();
  TrayClickHandler(const TrayClickHandler&) = delete;
  TrayClickHandler& operator=(const TrayClickHandler&) = delete;

  // Queues "Open Tavrin", "Open received files" or "Cancel transfers"; Quit and the
  // separator are not clicks this handler carries out and are ignored.
  void post(TrayAction action);

 private:
  void loop();
  void carryOut(TrayAction action);

  TrayActions actions_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<TrayAction> clicks_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace kx::platform
