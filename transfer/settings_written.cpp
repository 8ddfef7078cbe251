#include "transfer/settings_written.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "host/host.hpp"

namespace kx {

namespace asio = boost::asio;

asio::awaitable<void> settingsWritten(Host& h, std::uint64_t number) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&h, number](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        // Told on the settings writer's thread: the request carries on on its own executor.
        h.whenSettingsWritten(number, [resume] {
          auto executor = asio::get_associated_executor(*resume);
          asio::post(executor, [resume] { std::move (*resume)(); });
        });
      },
      asio::use_awaitable);
}

}  // namespace kx
