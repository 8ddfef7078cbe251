/*
 * Counts open connections in all and by address under one mutex. Every successful admit needs one
 * later leave with the same address, or its place stays taken.
 */
#include "host/http/admission.hpp"

#include <algorithm>

#include "platform/system.hpp"

namespace kx::http {

std::size_t raiseDescriptorLimit() { return sys::raiseOpenFileLimit().value_or(Admission::kMaxConnections * 2); }

Admission::Admission(std::size_t descriptors) : max_(std::clamp<std::size_t>(descriptors / 2, 1, kMaxConnections)) {}

bool Admission::admit(const std::string& address) {
  std::lock_guard lock(mu_);
  if (open_ >= max_) return false;
  std::size_t& mine = perAddress_[address];
  // A new entry starts at 0 and max_ is at least 1, so a refusal here never leaves an empty entry.
  if (mine >= std::min(kMaxPerAddress, max_)) return false;
  ++mine;
  ++open_;
  return true;
}

void Admission::leave(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = perAddress_.find(address);
  if (it == perAddress_.end()) return;
  --open_;
  if (--it->second == 0) perAddress_.erase(it);
}

std::size_t Admission::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

}  // namespace kx::http
