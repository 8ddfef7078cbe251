#include "platform/linux/firewall_hint.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace kx::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r") - first + 1));
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The value of KEY=value in a shell-style settings file, without quotes; empty if absent.
std::string settingOf(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  std::string value;
  while (std::getline(lines, line)) {
    const std::string l = trim(line);
    if (l.size() <= key.size() || l.compare(0, key.size(), key) != 0 || l[key.size()] != '=') continue;
    value = trim(std::string_view(l).substr(key.size() + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
  }
  return value;  // the last assignment wins, as in the shell
}

// Whether a ufw port field ("any", "22", "80,443", "53530:53539,8080") takes in `port`.
bool portFieldCovers(const std::string& field, int port) {
  if (field == "any") return true;
  std::istringstream parts(field);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const auto colon = part.find(':');
    const int low = std::atoi(part.substr(0, colon).c_str());
    const int high = colon == std::string::npos ? low : std::atoi(part.substr(colon + 1).c_str());
    if (low > 0 && port >= low && port <= high) return true;
  }
  return false;
}

// Whether a rule of ufw's rules file lets new TCP connections to `port` in. Each rule is
// kept as a comment "### tuple ### action proto dport dst sport src [dapp sapp] direction"
// above its iptables lines. Any allowing rule that may cover the port counts, whatever its
// source or interface: a hint must never claim a block that is not there.
bool rulesLetIn(const std::string& rules, int port) {
  constexpr std::string_view kTuple = "### tuple ###";
  std::istringstream lines(rules);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, kTuple.size(), kTuple) != 0) continue;
    std::istringstream words(line.substr(kTuple.size()));
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    if (f.size() < 7) continue;
    const std::string& action = f[0];
    const bool allows = action.starts_with("allow") || action.starts_with("limit");
    const bool incoming = f.back().starts_with("in");
    const bool tcp = f[1] == "tcp" || f[1] == "any";
    if (allows && incoming && tcp && portFieldCovers(f[2], port)) return true;
  }
  return false;
}

bool loopbackOnly(const std::string& bind) { return bind.starts_with("127.") || bind == "localhost"; }

}  // namespace

std::string firewallHintUnder(const std::string& root, int port, const std::string& bind) {
  if (port <= 0 || loopbackOnly(bind)) return {};
  const fs::path base(root.empty() ? "/" : root);
  std::error_code ec;
  // Settings files outlive an uninstalled ufw: the program must be there as well.
  const bool installed = fs::exists(base / "usr/sbin/ufw", ec) || fs::exists(base / "sbin/ufw", ec);
  if (!installed) return {};
  const auto conf = readFile(base / "etc/ufw/ufw.conf");
  if (!conf || upper(settingOf(*conf, "ENABLED")) != "YES") return {};
  const auto defaults = readFile(base / "etc/default/ufw");
  const std::string policy = defaults ? upper(settingOf(*defaults, "DEFAULT_INPUT_POLICY")) : std::string();
  if (policy != "DROP" && policy != "REJECT") return {};

  const std::string command = "sudo ufw allow " + std::to_string(port) + "/tcp";
  const auto rules = readFile(base / "etc/ufw/user.rules");
  if (!rules) {
    return "The firewall (ufw) is on and turns away incoming connections that no rule allows; if phones cannot "
           "reach this PC, open port " +
           std::to_string(port) + " with: " + command;
  }
  if (rulesLetIn(*rules, port)) return {};
  return "The firewall (ufw) turns away incoming connections to port " + std::to_string(port) +
         ", so phones cannot reach this PC; open it with: " + command;
}

std::string firewallHint(int port, const std::string& bind) {
  // Read once at start; nothing in this program changes its environment.
  const char* root = std::getenv("KX_FIREWALL_ROOT");  // NOLINT(concurrency-mt-unsafe)
  return firewallHintUnder(root != nullptr && *root != '\0' ? root : "/", port, bind);
}

}  // namespace kx::platform
