/*
 * Shows a tray icon with a menu through GTK and the AppIndicator calls, and passes menu picks on
 * to a click handler. makeIndicatorTray starts GTK and builds the widgets, then run() blocks in
 * GTK's main loop until quit() stops it. Other threads never touch a widget: setters store the
 * wanted state under the mutex and queue an idle callback, which applies it on the loop's thread.
 * The shown values record what was last applied, so unchanged state causes no GTK call.
 */
#include "platform/linux/indicator_tray.hpp"

#include <array>
#include <mutex>
#include <string>

#include "platform/linux/indicator_api.hpp"
#include "platform/linux/tray_icon.hpp"
#include "platform/tray_clicks.hpp"

namespace kx::platform {

namespace {

constexpr const char* kIndicatorId = "tavrin-lite";
// A stock icon for when the own icon could not be written.
constexpr const char* kFallbackIcon = "network-transmit-receive";

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(const IndicatorApi& api, TrayActions actions) : api_(api), clicks_(std::move(actions)) {}

  // Builds the menu and the indicator; GTK is already started on this thread.
  void build() {
    menu_ = api_.gtk_menu_new();
    const auto& items = trayMenuItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const TrayMenuItem& item = items[i];
      if (item.action == TrayAction::None) {
        api_.gtk_menu_shell_append(menu_, api_.gtk_separator_menu_item_new());
        continue;
      }
      void* widget = api_.gtk_menu_item_new_with_label(std::string(item.label).c_str());
      api_.gtk_widget_set_tooltip_text(widget, std::string(item.tooltip).c_str());
      api_.gtk_widget_set_sensitive(widget, item.initiallyEnabled ? 1 : 0);
      // GTK keeps the address of this slot as callback data, so slots_ must neither move nor be
      // smaller than the menu. Separators use up an index too.
      slots_[i] = Slot{this, item.action};
      // GTK calls back with (item, data); the generic callback type is void (*)().
      api_.g_signal_connect_data(widget, "activate", reinterpret_cast<IndicatorApi::Callback>(&onActivate), &slots_[i],
                                 nullptr, 0);
      if (item.action == TrayAction::CancelTransfers) cancelItem_ = widget;
      api_.gtk_menu_shell_append(menu_, widget);
    }
    api_.gtk_widget_show_all(menu_);

    // An empty path means there is no icon file of our own, so a themed stock name is used without
    // an icon folder.
    const bool ownIcon = !icon_.path().empty();
    indicator_ = api_.app_indicator_new_with_path(kIndicatorId, ownIcon ? kTrayIconName : kFallbackIcon,
                                                  IndicatorApi::kCategoryApplicationStatus,
                                                  ownIcon ? icon_.path().c_str() : nullptr);
    api_.app_indicator_set_menu(indicator_, menu_);
    api_.app_indicator_set_title(indicator_, shownTooltip_.c_str());
    api_.app_indicator_set_status(indicator_, IndicatorApi::kStatusActive);
  }

  bool visible() const override { return true; }

  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    wantTooltip_ = text;
    scheduleApplyL();
  }

  void setCancelEnabled(bool enabled) override {
    std::lock_guard lock(mu_);
    wantCancel_ = enabled;
    scheduleApplyL();
  }

  void run() override {
    {
      // A quit asked before the loop starts ends run() at once. One that arrives after this check
      // is still kept: its idle callback waits in the queue and stops gtk_main once it runs.
      std::lock_guard lock(mu_);
      if (quitAsked_) return;
    }
    api_.gtk_main();
  }

  void quit() override {
    {
      std::lock_guard lock(mu_);
      // Only the first call queues quitIdle, so gtk_main_quit runs once however often a quit is
      // asked.
      if (quitAsked_) return;
      quitAsked_ = true;
    }
    // gtk_main_quit belongs to GTK's thread: hand it over through the main loop.
    api_.g_idle_add(&quitIdle, this);
  }

  void activate(TrayAction action) override {
    if (action == TrayAction::Quit) {
      quit();
      return;
    }
    if (action == TrayAction::CancelTransfers) {
      // A click counts if cancelling is either shown or wanted, because the menu may lag behind
      // the wanted state until apply() has run. It is dropped only when both say disabled.
      std::lock_guard lock(mu_);
      if (!shownCancel_ && !wantCancel_) return;
    }
    clicks_.post(action);
  }

 private:
  struct Slot {
    IndicatorTray* tray = nullptr;
    TrayAction action = TrayAction::None;
  };

  static void onActivate(void*, void* data) {
    const auto* slot = static_cast<const Slot*>(data);
    slot->tray->activate(slot->action);
  }

  static int quitIdle(void* data) {
    static_cast<IndicatorTray*>(data)->api_.gtk_main_quit();
    return 0;  // run once
  }

  static int applyIdle(void* data) {
    static_cast<IndicatorTray*>(data)->apply();
    return 0;
  }

  // Changes from other threads are collected and applied together on GTK's thread.
  void scheduleApplyL() {
    // One queued callback serves any number of changes, since apply() reads the newest values when
    // it runs.
    if (applyPending_) return;
    applyPending_ = true;
    api_.g_idle_add(&applyIdle, this);
  }

  void apply() {
    std::string tooltip;
    bool cancel;
    bool tooltipChanged;
    bool cancelChanged;
    {
      std::lock_guard lock(mu_);
      // Cleared under the same lock that copies the wanted values, so a change made after this
      // point queues a new callback and is not lost. Enabling and disabling again before this runs
      // leaves nothing to apply.
      applyPending_ = false;
      tooltip = wantTooltip_;
      cancel = wantCancel_;
      tooltipChanged = tooltip != shownTooltip_;
      cancelChanged = cancel != shownCancel_;
      shownTooltip_ = tooltip;
      shownCancel_ = cancel;
    }
    // GTK is called with the mutex released, so setters on other threads do not wait for it and a
    // callback into this class cannot deadlock.
    if (tooltipChanged) api_.app_indicator_set_title(indicator_, tooltip.c_str());
    if (cancelChanged && cancelItem_) api_.gtk_widget_set_sensitive(cancelItem_, cancel ? 1 : 0);
  }

  const IndicatorApi& api_;
  TrayIconFolder icon_;
  void* menu_ = nullptr;
  void* indicator_ = nullptr;
  void* cancelItem_ = nullptr;
  std::array<Slot, 5> slots_{};

  std::mutex mu_;
  std::string wantTooltip_ = "Tavrin Lite is ready";
  // Starts equal to the wanted text because build() gives this one to the indicator directly.
  std::string shownTooltip_ = "Tavrin Lite is ready";
  bool wantCancel_ = false;
  bool shownCancel_ = false;
  bool applyPending_ = false;
  bool quitAsked_ = false;
  TrayClickHandler clicks_;  // last: ends (finishing queued picks) before the state above
};

}  // namespace

std::unique_ptr<Tray> makeIndicatorTray(TrayActions actions) {
  const IndicatorApi* api = loadIndicatorApi();
  if (api == nullptr) return nullptr;
  // Reports an unreachable display by returning 0, where gtk_init would end the program; it has to
  // come before build() creates widgets.
  if (!api->gtk_init_check(nullptr, nullptr)) return nullptr;
  auto tray = std::make_unique<IndicatorTray>(*api, std::move(actions));
  tray->build();
  return tray;
}

}  // namespace kx::platform
