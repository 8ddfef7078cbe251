/*
 * Reaches the desktop mostly by starting installed programs, and falls back step by step when one
 * is missing or fails. openUI ends in shellOpen and then in a printed address, and makeTray ends
 * in the iconless tray. makeShell chooses between this shell and the headless one from the
 * environment.
 */
#include "platform/linux/desktop_shell.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/headless/headless_shell.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/programs.hpp"
#include "platform/linux/sleep_inhibitor.hpp"
#include "platform/linux/spawn.hpp"

namespace kx::platform {

namespace {

constexpr const char* kTitle = "Tavrin Lite";

// A variable that is set but empty counts as unset, so `KX_NO_APPWINDOW=` still allows the app
// window.
bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void writeTo(FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

class DesktopShell final : public Shell {
 public:
  bool desktop() const override { return true; }

  void openUI(const std::string& url) override {
    if (!envSet("KX_NO_APPWINDOW")) {
      if (std::string browser = findBrowser(); !browser.empty()) {
        if (spawnDetached({browser, "--app=" + url, "--window-size=1060,800"})) return;
      }
    }
    if (auto opened = shellOpen(url); !opened) {
      // The address holds a window code: the terminal may see it, an error text may not.
      writeTo(stderr, "Could not open the host window: " + opened.error() + "\n");
      writeTo(stdout, "Open the host window at " + url + "\n");
    }
  }

  void showError(const std::string& message) override {
    writeTo(stderr, message + "\n");
    // The message is already on standard error, so a dialog's result can be ignored. zenity would
    // otherwise read characters such as & and < in the text as markup.
    if (!findProgram("zenity").empty()) {
      (void)runAndWait({"zenity", "--error", "--no-markup", std::string("--title=") + kTitle, "--text=" + message});
    } else if (!findProgram("kdialog").empty()) {
      (void)runAndWait({"kdialog", std::string("--title=") + kTitle, "--error=" + message});
    }
  }

  std::unique_ptr<Tray> makeTray(TrayActions actions) override {
    // `actions` is not moved here because the fallback below still needs it when no indicator tray
    // comes back.
    if (auto tray = makeIndicatorTray(actions)) return tray;
    return makeIconlessTray(std::move(actions));
  }

  std::unique_ptr<KeepAwake> keepAwake() override { return makeSleepInhibitor(); }

  std::expected<void, std::string> shellOpen(const std::string& path) override {
    if (path.empty()) return std::unexpected(std::string("nothing to open"));
    // "-a.txt" becomes "./-a.txt", while a URL or an absolute path passes unchanged. The empty
    // check above must come first, since front() needs a character.
    const std::string target = path.front() == '-' ? "./" + path : path;
    if (!findProgram("xdg-open").empty()) return spawnDetached({"xdg-open", target});
    if (!findProgram("gio").empty()) return spawnDetached({"gio", "open", target});
    return std::unexpected(std::string("no program to open files with was found (install xdg-utils)"));
  }
};

}  // namespace

std::unique_ptr<Shell> makeDesktopShell() { return std::make_unique<DesktopShell>(); }

std::unique_ptr<Shell> makeShell() {
  // Either variable is enough, as a Wayland session may run without an X display.
  if (envSet("DISPLAY") || envSet("WAYLAND_DISPLAY")) return makeDesktopShell();
  return makeHeadlessShell();
}

}  // namespace kx::platform
