#include "host/http/admission.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace kx::http {

std::size_t raiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit wanted = rl;
    wanted.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) rl = wanted;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return Admission::kMaxConnections * 2;
  return static_cast<std::size_t>(rl.rlim_cur);
}

Admission::Admission(std::size_t descriptors) : max_(std::clamp<std::size_t>(descriptors / 2, 1, kMaxConnections)) {}

bool Admission::admit(const std::string& address) {
  std::lock_guard lock(mu_);
  if (open_ >= max_) return false;
  std::size_t& mine = perAddress_[address];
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
