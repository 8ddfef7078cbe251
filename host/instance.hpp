// The instance file ("lite-instance.json") by which a second start finds the running host.
#pragma once

#include <optional>
#include <string>

namespace kx {

struct InstanceInfo {
  int port = 0;
  std::string hostKey;
  std::string id;
  long pid = 0;
};

// Reads the instance file of the settings folder; nullopt when it is missing, damaged or
// names no port.
std::optional<InstanceInfo> readInstanceFile(const std::string& dataDir);
// Writes it with mode 0600 (it holds the host key).
bool writeInstanceFile(const std::string& dataDir, const InstanceInfo& info);
void removeInstanceFile(const std::string& dataDir);

// Whether the instance is alive: GET /api/info on 127.0.0.1 at its port answers, within
// 900 ms, with the same id.
bool instanceAlive(const InstanceInfo& info);

// Asks the running instance (POST /api/window-code with its host key, from loopback,
// within 900 ms) for a one-time window code; nullopt when it gives none.
std::optional<std::string> requestWindowCode(const InstanceInfo& info);

// The host window's address with the host key: printed in server-only mode only, for the
// person who started the host.
std::string windowAddress(int port, const std::string& hostKey);
// The address the host opens its window on: the dashboard on loopback with a one-time
// window code, which is all a browser's command line (readable by every local user)
// ever carries.
std::string windowCodeAddress(int port, const std::string& code);

}  // namespace kx
