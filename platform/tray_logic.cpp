/*
 * Turns transfer and queue counts into the tray's texts and state changes. A tick builds the whole
 * tooltip with tooltipText(), compares it and the active flag with what the previous tick left,
 * and reports just the differences. KeepAwakeQueue carries on/off states between threads under its
 * own mutex, and executionStateFor() maps such a state to its flag word.
 */
#include "platform/tray_logic.hpp"

#include <cstdio>

namespace kx::platform {
namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kNoticeMs = 20000;

std::string printed(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

const std::array<TrayMenuItem, 5>& trayMenuItems() {
  static const std::array<TrayMenuItem, 5> items{{
      {"Open Tavrin", "Open the Tavrin window", true, TrayAction::OpenWindow},
      {"Open received files", "The folder received files are saved to", true, TrayAction::OpenReceived},
      {"Cancel transfers", "Stop every transfer", false, TrayAction::CancelTransfers},
      {"", "", true, TrayAction::None},
      {"Quit Tavrin Lite", "Stop Tavrin Lite", true, TrayAction::Quit},
  }};
  return items;
}

bool cancelEnabled(int activeTransfers) { return activeTransfers >= 1; }

std::string fmtBytes(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  const double x = static_cast<double>(bytes);
  // The unit is chosen from the exact byte count, before rounding: 1048575 prints as "1024 KB",
  // 1048576 as "1.0 MB".
  if (bytes < kMiB) return printed("%.0f KB", x / 1024);
  if (bytes < 10 * kMiB) return printed("%.1f MB", x / kMiB);
  return printed("%.0f MB", x / kMiB);
}

TrayNotice queueNotice(std::string_view event, std::string_view receiverName, std::int64_t nowMs) {
  std::string name(receiverName);
  TrayNotice notice;
  notice.text = event == "delivered" ? "Tavrin: delivered to " + name + " \u2705"
                                     : "Tavrin: couldn't deliver to " + name + " (open Drop Queue)";
  notice.untilMs = nowMs + kNoticeMs;
  return notice;
}

std::string tooltipText(const TrayState& s) {
  // The end time itself is excluded: a notice made at 1000 shows through 20999, and at 21000 the
  // normal text returns.
  if (s.notice && s.nowMs < s.notice->untilMs) return s.notice->text;
  if (s.activeTransfers >= 1) {
    std::string text = "Tavrin: " + std::to_string(s.activeTransfers) + " transfer";
    if (s.activeTransfers >= 2) text += "s";
    // Two transfers at 40% and 1572864 bytes per second read "Tavrin: 2 transfers · 40% · 1.5
    // MB/s"; a negative percent leaves that part out.
    if (s.percent >= 0) text += " \u00b7 " + std::to_string(s.percent) + "%";
    return text + " \u00b7 " + fmtBytes(s.rate) + "/s";
  }
  if (s.queuedItems > 0)
    return "Tavrin Lite \u00b7 \U0001F4EC " + std::to_string(s.queuedItems) + " queued, sent when the device is back";
  return "Tavrin Lite is ready";
}

TrayTickResult TrayTicker::tick(const TrayState& state) {
  TrayTickResult result;
  std::string text = tooltipText(state);
  // An unset lastText_ differs from any string, so the first tick always sets the tooltip.
  if (text != lastText_) {
    lastText_ = text;
    result.tooltip = std::move(text);
  }
  const bool active = cancelEnabled(state.activeTransfers);
  if (active != wasActive_) {
    wasActive_ = active;
    result.activeChanged = active;
  }
  return result;
}

std::uint32_t executionStateFor(bool keepAwake) {
  constexpr std::uint32_t kContinuous = 0x80000000u;
  constexpr std::uint32_t kSystemRequired = 0x00000001u;
  // The continuous bit makes a setting last until the next call, so passing it alone ends an
  // earlier keep-awake request.
  return keepAwake ? (kContinuous | kSystemRequired) : kContinuous;
}

bool KeepAwakeQueue::offer(bool active) {
  bool kept = true;
  {
    std::lock_guard lock(mu_);
    // With true, false, true, false queued, offering true drops the first and leaves false, true,
    // false, true.
    if (items_.size() >= kCapacity) {
      items_.pop_front();
      kept = false;
    }
    items_.push_back(active);
  }
  ready_.notify_one();
  return kept;
}

std::optional<bool> KeepAwakeQueue::poll() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  bool value = items_.front();
  items_.pop_front();
  return value;
}

std::optional<bool> KeepAwakeQueue::take() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
  // Empty after the wait means closed; items queued before close() are still handed out first.
  if (items_.empty()) return std::nullopt;
  bool value = items_.front();
  items_.pop_front();
  return value;
}

void KeepAwakeQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // Wakes every waiting take(), since closing concerns them all, while offer() adds one item and
  // wakes one.
  ready_.notify_all();
}

std::size_t KeepAwakeQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace kx::platform
