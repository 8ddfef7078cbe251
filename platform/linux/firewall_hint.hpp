// Whether a firewall on this PC keeps phones from reaching the host's port, as far as an
// ordinary user can tell, and the command that opens the port.
//
// Only what any user may read counts, and nothing is guessed. ufw keeps its on/off switch
// and its default policy in world-readable files; its rules file is readable by root only.
// So the hint either states that ufw is on and drops what no rule allows (rules not
// readable), or that no ufw rule lets the port in (rules readable). nftables and iptables
// rule sets cannot be listed without privileges, so they give no hint.
#pragma once

#include <string>

#include "platform/pickers.hpp"

namespace kx::platform {

// firewallHint (pickers.hpp) reads the files under "/" (or under $KX_FIREWALL_ROOT when
// set, for tests). Its hint is empty when no firewall is known to be in the way: ufw
// missing, off or letting new connections in by default, a ufw rule letting the port in,
// or the host listening on a loopback address only. Never fails: a file that cannot be
// read counts as unknown.

// The hint with the files read under `root` ("/" for this PC).
std::string firewallHintUnder(const std::string& root, int port, const std::string& bind);

}  // namespace kx::platform
