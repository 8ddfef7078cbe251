// Work that signalling starts but must not wait for: it may block on the network, on the
// disk or on a person, and handleWsMessage holds the host mutex.
//
// The work runs on a small pool of threads shared by the whole process (never on the I/O
// threads, never on a thread of its own per call: a device sending thousands of offers
// must not make thousands of threads). Work that throws is dropped.
#pragma once

#include <functional>
#include <memory>

namespace kx {

class Host;

// Threads of the pool.
inline constexpr int kBackgroundThreads = 4;

// Runs `work` on the pool, without the host mutex, if the host still exists by then (the
// job holds only a weak reference until it starts). `work` takes mu itself when it
// reports back.
void inBackground(Host& h, std::function<void(Host&)> work);

// Runs `work` on the pool; for callbacks that need nothing of the host.
void inBackground(std::function<void()> work);

// Background notices of which only the newest matters: a notice posted while an earlier
// one still waits to start replaces it, so a burst of events costs one waiting job, not
// one per event.
class LatestOnly {
 public:
  LatestOnly();
  void post(std::function<void()> work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kx
