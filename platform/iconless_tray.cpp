// The tray without a notification area: it shows nothing and waits for the stop signal,
// while keeping what the host set so the menu's rules still hold if anything asks.
#include <condition_variable>
#include <mutex>

#include "platform/tray.hpp"
#include "platform/tray_clicks.hpp"

namespace kx::platform {

namespace {

class IconlessTray final : public Tray {
 public:
  explicit IconlessTray(TrayActions actions) : clicks_(std::move(actions)) {}

  bool visible() const override { return false; }

  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltip_ = text;
  }

  void setCancelEnabled(bool enabled) override {
    std::lock_guard lock(mu_);
    cancelEnabled_ = enabled;
  }

  void run() override {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [this] { return quit_; });
  }

  void quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    ended_.notify_all();
  }

  void activate(TrayAction action) override {
    if (action == TrayAction::Quit) {
      quit();
      return;
    }
    // A disabled item cannot be picked.
    if (action == TrayAction::CancelTransfers) {
      std::lock_guard lock(mu_);
      if (!cancelEnabled_) return;
    }
    clicks_.post(action);
  }

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  bool quit_ = false;
  std::string tooltip_ = "Tavrin Lite is ready";
  bool cancelEnabled_ = false;
  TrayClickHandler clicks_;  // last: ends (finishing queued picks) before the state above
};

}  // namespace

std::unique_ptr<Tray> makeIconlessTray(TrayActions actions) {
  return std::make_unique<IconlessTray>(std::move(actions));
}

}  // namespace kx::platform
