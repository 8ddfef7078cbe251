#include "host/signal/background.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>

#include "host/host.hpp"

namespace kx {

namespace {

// Made once and never destroyed: a job still blocked on a picker or a dead network share
// when the process ends must not hold up its exit.
boost::asio::thread_pool& pool() {
  static auto* threads = new boost::asio::thread_pool(kBackgroundThreads);
  return *threads;
}

void runGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // Nothing to report to: the work's own failures reach the host window through mu.
  }
}

}  // namespace

void inBackground(Host& h, std::function<void(Host&)> work) {
  std::weak_ptr<Host> weak = h.weak_from_this();
  boost::asio::post(pool(), [weak, work = std::move(work)] {
    if (auto self = weak.lock()) runGuarded([&] { work(*self); });
  });
}

void inBackground(std::function<void()> work) {
  boost::asio::post(pool(), [work = std::move(work)] { runGuarded(work); });
}

struct LatestOnly::State {
  std::mutex mu;
  std::function<void()> next;  // the newest notice, while no job has taken it yet
};

LatestOnly::LatestOnly() : state_(std::make_shared<State>()) {}

void LatestOnly::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mu);
    const bool queued = static_cast<bool>(state_->next);
    state_->next = std::move(work);
    if (queued) return;  // the job already waiting takes this one instead
  }
  inBackground([state = state_] {
    std::function<void()> take;
    {
      std::lock_guard lock(state->mu);
      take = std::move(state->next);
      state->next = nullptr;
    }
    if (take) take();
  });
}

}  // namespace kx
