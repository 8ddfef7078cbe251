// The window opener shared by the entry and the tray, and the rule that opens the window
// again when an offer waits for the user.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace kx {

class LiteApp {
 public:
  using Clock = std::chrono::steady_clock;
  // `openUI` opens the window on the given address; `address` gives that address.
  LiteApp(std::function<void(const std::string&)> openUI, std::function<std::string()> address)
      : openUI_(std::move(openUI)), address_(std::move(address)) {}

  // Opens the host window and remembers when.
  void open();

  // An offer to the host waits for the user. Without a connected window, the window opens
  // again unless it was opened less than 15 s ago.
  void onOffer(bool hostWindowConnected);

  // For tests: when the window was last opened.
  void setLastOpen(Clock::time_point t);

 private:
  std::function<void(const std::string&)> openUI_;
  std::function<std::string()> address_;
  std::mutex mu_;
  Clock::time_point lastOpen_{};
  bool opened_ = false;
};

}  // namespace kx
