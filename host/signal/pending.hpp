// Offers to this host kept while no host window is connected; the next window to connect
// receives them, oldest first (host/ws/handle_ws.cpp).
//
// They are kept encoded, as they will be sent, and the list is bounded by count and by
// bytes: when a new offer does not fit, the oldest are dropped (the newest is always
// kept). Guarded by the host mutex, like every field of the host.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

class PendingMessages {
 public:
  static constexpr std::size_t kMaxMessages = 200;
  static constexpr std::size_t kMaxBytes = std::size_t{8} * 1024 * 1024;

  // Keeps `message` for the next host window. Returns the transfer ids of the older
  // offers dropped to make room for it.
  std::vector<std::string> push(const std::string& tid, const json::Value& message);
  // Takes every kept message, oldest first.
  std::vector<std::shared_ptr<const std::string>> takeAll();

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  std::size_t bytes() const { return bytes_; }
  // A decoded copy of the message at `i`, oldest first.
  json::Value operator[](std::size_t i) const;

 private:
  struct Kept {
    std::string tid;
    std::shared_ptr<const std::string> encoded;
  };
  std::deque<Kept> list_;
  std::size_t bytes_ = 0;
};

}  // namespace kx
