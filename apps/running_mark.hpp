// Work on an app that runs at most once per app id at a time (an adoption, a sweep) keeps
// its id in one of the host's sets while it runs. The mark takes it out again however the
// work ends.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "host/host.hpp"

namespace kx {

struct RunningMark {
  Host& h;
  std::set<std::string>& running;
  std::string id;
  ~RunningMark() {
    std::lock_guard lock(h.mu);
    running.erase(id);
  }
};

}  // namespace kx
