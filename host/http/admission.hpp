// How many TCP connections the server keeps open at once, in all and from one address.
//
// Every connection costs a descriptor and a little memory for as long as it stays open, and
// a client can open thousands and keep them alive. Past the caps a new connection is
// answered 503 and closed at once. The cap per address keeps one device (or one attacker)
// from taking every place, so that the other devices of the network can still join.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace kx::http {

// Raises the process's soft limit on open descriptors to its hard limit (a failure is
// ignored) and returns the soft limit in force afterwards.
std::size_t raiseDescriptorLimit();

class Admission {
 public:
  static constexpr std::size_t kMaxConnections = 4096;
  static constexpr std::size_t kMaxPerAddress = 1024;

  // Caps for a process that may open `descriptors` files at once: half of them at most go
  // to connections (the rest is for received files, the settings and the log).
  explicit Admission(std::size_t descriptors);

  // A new connection from `address`: true, and counted, when it fits under both caps.
  bool admit(const std::string& address);
  // A counted connection from `address` has ended.
  void leave(const std::string& address);

  std::size_t maxConnections() const { return max_; }
  std::size_t open() const;

 private:
  std::size_t max_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::map<std::string, std::size_t> perAddress_;
};

}  // namespace kx::http
