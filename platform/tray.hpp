// The notification-area icon as the host drives it: a menu whose items call back into the
// host, a tooltip and the "Cancel transfers" switch that the tooltip updater changes while
// the icon runs, and a way to end it from outside (the stop signal) as well as from its
// own Quit item.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/tray_logic.hpp"

namespace kx::platform {

// What the menu items do. They run on the tray's click-handler thread, one at a time, so
// a slow one (a save folder on a sleeping network drive) never freezes the icon.
struct TrayActions {
  std::function<void()> open;             // "Open Tavrin"
  std::function<void()> openReceived;     // "Open received files"
  std::function<void()> cancelTransfers;  // "Cancel transfers"
};

// What the tooltip updater changes on a running tray. Safe to call from any thread.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void setTooltip(const std::string& text) = 0;
  virtual void setCancelEnabled(bool enabled) = 0;
};

class Tray : public TrayView {
 public:
  // Whether an icon is really shown; false for the stand-in used without a notification
  // area, which only waits.
  virtual bool visible() const = 0;

  // Runs the tray on the calling thread until Quit is picked or quit() is called. Returns
  // at once when quit() came first. Called once.
  virtual void run() = 0;

  // Ends run(). Safe from any thread, more than once, before or after run().
  virtual void quit() = 0;

  // What picking a menu item does: Quit ends run(); the other items are handed to the
  // click handler in order. The icon's menu calls this; so may anything else offering the
  // same choices.
  virtual void activate(TrayAction action) = 0;
};

// The tray where the desktop has no notification area: no icon, run() waits for quit()
// (the stop signal) and the tooltip and switch are only remembered.
std::unique_ptr<Tray> makeIconlessTray(TrayActions actions);

}  // namespace kx::platform
