// Devices joined to the host and the connections that carry messages to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// One open WebSocket connection of a device, as the rest of the host sees it.
class Conn {
 public:
  virtual ~Conn() = default;
  // Queues one encoded message without waiting. False when the queue is full; the
  // caller then closes this connection (the device's other connections go on).
  virtual bool enqueue(std::shared_ptr<const std::string> message) = 0;
  // Closes the connection in the background. Idempotent.
  virtual void close() = 0;
};

// One join of a browser, an app or a host window; the key of Host::devices is Token.
struct Dev {
  std::string ID;
  std::string Name;
  std::string Kind;
  std::string Token;
  bool IsHost = false;
  std::string Pub;
  std::vector<std::string> Caps;
  std::string Net;
  std::string V;
  std::string Room;
  std::vector<std::shared_ptr<Conn>> socks;
  std::int64_t At = 0;
  // A WebSocket of this record has opened at least once: records that never connected
  // are the first to go when there are too many (host/access/identity.hpp).
  bool EverConnected = false;
};

}  // namespace kx
