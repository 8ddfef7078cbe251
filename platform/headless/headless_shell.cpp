/*
 * Stands in for a desktop by writing to the terminal's streams and handing out a tray and a
 * keep-awake that do nothing visible.
 */
#include "platform/headless/headless_shell.hpp"

#include <cstdio>

namespace kx::platform {

namespace {

class HeadlessShell final : public Shell {
 public:
  bool desktop() const override { return false; }

  void openUI(const std::string& url) override {
    std::string line = "Open the host window at " + url + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output is usually fully buffered when it goes to a pipe or file, so without the
    // flush the address could stay unseen while the host runs.
    std::fflush(stdout);
  }

  void showError(const std::string& message) override {
    std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  std::unique_ptr<Tray> makeTray(TrayActions actions) override { return makeIconlessTray(std::move(actions)); }

  std::unique_ptr<KeepAwake> keepAwake() override { return makeNoKeepAwake(); }

  std::expected<void, std::string> shellOpen(const std::string&) override {
    return std::unexpected(std::string("there is no desktop session to open it in"));
  }
};

}  // namespace

std::unique_ptr<Shell> makeHeadlessShell() { return std::make_unique<HeadlessShell>(); }

}  // namespace kx::platform
