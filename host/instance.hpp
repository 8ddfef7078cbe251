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

// The host window's address: the dashboard on loopback with the host key.
std::string windowAddress(int port, const std::string& hostKey);

}  // namespace kx
