/*
 * Checks the advice given about the ufw firewall by laying out small folder trees that stand for a
 * system's root. Each table row holds the files, the address the host is bound to and the exact
 * hint expected; the files are written below a fresh temporary folder, which firewallHintUnder
 * then reads. There are three outcomes: no hint, a cautious one when the rules cannot be read, and
 * a firm one when they can be read and none lets the port in. A second test takes the root from an
 * environment variable through firewallHint.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/firewall_hint.hpp"
#include "tests/unit/support/host_fixtures.hpp"

namespace fs = std::filesystem;
using kx::platform::firewallHint;
using kx::platform::firewallHintUnder;

namespace {

// The comment and the unrelated setting around ENABLED make sure the reader picks out the right
// line.
constexpr const char* kEnabled = "# comment\nENABLED=yes\nLOGLEVEL=low\n";
// The value is in quotes, and the outgoing policy after it says ACCEPT, so mistaking one policy
// for the other would silence the hint.
constexpr const char* kDropPolicy = "IPV6=yes\nDEFAULT_INPUT_POLICY=\"DROP\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n";

// ufw's rules file as ufw writes it, with the given tuple lines.
std::string userRules(const std::vector<std::string>& tuples) {
  // An ACCEPT line follows each tuple, even a "deny" one. The "denied" case still expects the firm
  // hint, so the verdict has to come from the tuple lines.
  std::string out = "*filter\n:ufw-user-input - [0:0]\n### RULES ###\n\n";
  for (const auto& t : tuples) out += "### tuple ### " + t + "\n-A ufw-user-input -j ACCEPT\n\n";
  return out + "### END RULES ###\nCOMMIT\n";
}

// A root folder holding the given files (path below the root → content).
void writeTree(const fs::path& root, const std::map<std::string, std::string>& files) {
  // Empty content still creates the file, which is enough for the ufw program: it only has to
  // exist.
  for (const auto& [name, content] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << content;
  }
}

// The port in both texts must match the 53530 passed in the table loop.
const std::string kSoft =
    "The firewall (ufw) is on and turns away incoming connections that no rule allows; if phones cannot reach this "
    "PC, open port 53530 with: sudo ufw allow 53530/tcp";
const std::string kHard =
    "The firewall (ufw) turns away incoming connections to port 53530, so phones cannot reach this PC; open it "
    "with: sudo ufw allow 53530/tcp";

}  // namespace

TEST(FirewallHint, ReadsUfwSettingsAndRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string bind;
    std::string hint;
  };
  // ufw is installed, on and dropping, but there is no user.rules. Leaving the file out makes the
  // rules unreadable even when the tests run as root, whom file permissions would not stop.
  const std::map<std::string, std::string> on = {
      {"usr/sbin/ufw", "#!/bin/sh\n"}, {"etc/ufw/ufw.conf", kEnabled}, {"etc/default/ufw", kDropPolicy}};
  // emplace does not replace a key that is present, so a file given by the case wins over the one
  // in `on`.
  auto with = [&on](std::map<std::string, std::string> more) {
    for (const auto& kv : on) more.emplace(kv);
    return more;
  };
  auto rules = [&with](const std::vector<std::string>& tuples) {
    return with({{"etc/ufw/user.rules", userRules(tuples)}});
  };
  // In a tuple the third field is the port: "80,53000:53600" lets 53530 in through its range,
  // while "80,443" does not. The direction is the last field, even after a profile name, and may
  // carry an interface, as in "in_wlan0".
  const std::vector<Case> cases = {
      {"no ufw at all", {}, "", ""},
      {"settings left behind by a removed ufw",
       {{"etc/ufw/ufw.conf", kEnabled}, {"etc/default/ufw", kDropPolicy}},
       "",
       ""},
      {"ufw off",
       {{"usr/sbin/ufw", ""}, {"etc/ufw/ufw.conf", "ENABLED=no\n"}, {"etc/default/ufw", kDropPolicy}},
       "",
       ""},
      {"ufw on, letting new connections in", with({{"etc/default/ufw", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n"}}), "", ""},
      {"ufw on, no policy line", with({{"etc/default/ufw", "IPV6=yes\n"}}), "", ""},
      {"ufw on, rules unreadable", on, "", kSoft},
      {"ufw on, rules unreadable, bound to every address", on, "0.0.0.0", kSoft},
      {"ufw in /sbin, REJECT, unquoted and upper case",
       {{"sbin/ufw", ""}, {"etc/ufw/ufw.conf", "ENABLED=YES\n"}, {"etc/default/ufw", "DEFAULT_INPUT_POLICY=REJECT\n"}},
       "",
       kSoft},
      {"the last assignment wins", with({{"etc/ufw/ufw.conf", "ENABLED=yes\nENABLED=no\n"}}), "", ""},
      {"host on loopback only", on, "127.0.0.1", ""},
      {"rules for other ports only",
       rules({"allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in", "allow tcp 80,443 0.0.0.0/0 any 0.0.0.0/0 in"}), "", kHard},
      {"the port allowed", rules({"allow tcp 53530 0.0.0.0/0 any 0.0.0.0/0 in"}), "", ""},
      {"the range allowed", rules({"allow tcp 53530:53539 0.0.0.0/0 any 0.0.0.0/0 in"}), "", ""},
      {"in a list", rules({"allow tcp 80,53000:53600 0.0.0.0/0 any 0.0.0.0/0 in"}), "", ""},
      {"every port from the LAN", rules({"allow any any 0.0.0.0/0 any 192.168.1.0/24 in"}), "", ""},
      {"rate-limited counts as allowed", rules({"limit tcp 53530 0.0.0.0/0 any 0.0.0.0/0 in"}), "", ""},
      {"logged allow", rules({"allow_log tcp 53530 0.0.0.0/0 any 0.0.0.0/0 in"}), "", ""},
      {"on one interface", rules({"allow tcp 53530 0.0.0.0/0 any 0.0.0.0/0 in_wlan0"}), "", ""},
      {"an application profile", rules({"allow tcp 53530 0.0.0.0/0 any 0.0.0.0/0 Tavrin - in"}), "", ""},
      {"UDP only", rules({"allow udp 53530 0.0.0.0/0 any 0.0.0.0/0 in"}), "", kHard},
      {"outgoing only", rules({"allow tcp 53530 0.0.0.0/0 any 0.0.0.0/0 out"}), "", kHard},
      {"denied", rules({"deny tcp 53530 0.0.0.0/0 any 0.0.0.0/0 in"}), "", kHard},
      {"forwarded only", rules({"route:allow tcp 53530 0.0.0.0/0 any 0.0.0.0/0 in"}), "", kHard},
      {"no rules at all", rules({}), "", kHard},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps files of one case from reaching the next.
    kx::testkit::TempDir root;
    writeTree(root.path, c.files);
    EXPECT_EQ(firewallHintUnder(root.path.string(), 53530, c.bind), c.hint) << c.name;
  }
}

TEST(FirewallHint, TheRootComesFromTheEnvironment) {
  kx::testkit::TempDir root;
  // With no user.rules this is the cautious hint.
  writeTree(root.path, {{"usr/sbin/ufw", ""}, {"etc/ufw/ufw.conf", kEnabled}, {"etc/default/ufw", kDropPolicy}});
  ::setenv("KX_FIREWALL_ROOT", root.path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
  // A port other than the table's shows that the command is built from the argument.
  const std::string hint = firewallHint(53531, "");
  ::unsetenv("KX_FIREWALL_ROOT");  // NOLINT(concurrency-mt-unsafe)
  EXPECT_NE(hint.find("sudo ufw allow 53531/tcp"), std::string::npos) << hint;
}
