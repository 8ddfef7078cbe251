#include "host/signal/background.hpp"

#include <memory>
#include <thread>

#include "host/host.hpp"

namespace kx {

void inBackground(Host& h, std::function<void(Host&)> work) {
  std::weak_ptr<Host> weak = h.weak_from_this();
  std::thread([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  }).detach();
}

void inBackground(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace kx
