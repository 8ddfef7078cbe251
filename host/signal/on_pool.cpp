/*
 * Bridges coroutines and the background pool: onPool suspends its caller while blocking work runs
 * on the pool, and startOnLoop launches a coroutine from ordinary code.
 */
#include "host/signal/on_pool.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "host/host.hpp"
#include "host/signal/background.hpp"

namespace kx {

namespace asio = boost::asio;

asio::awaitable<void> onPool(Host& h, std::function<void(Host&)> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&h, work = std::move(work)](auto handler) mutable {
        // The completion handler can only be moved, so shared ownership lets the pool job and the
        // later posted call both refer to it.
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        inBackground(h, [resume, work = std::move(work)](Host& host) {
          work(host);
          auto executor = asio::get_associated_executor(*resume);
          // Resumes the coroutine on its own executor rather than on the pool thread that ran the
          // work.
          asio::post(executor, [resume] { std::move (*resume)(); });
        });
      },
      asio::use_awaitable);
}

void startOnLoop(Host& h, asio::awaitable<void> task) {
  // Posted: co_spawn on the loop's own thread could run the first steps right here.
  auto held = std::make_shared<asio::awaitable<void>>(std::move(task));
  asio::post(h.io(), [&h, held] { asio::co_spawn(h.io(), std::move(*held), asio::detached); });
}

}  // namespace kx
