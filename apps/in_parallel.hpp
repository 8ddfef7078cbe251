// Running a set of coroutines at once on the host's I/O loop and collecting their results
// in the order given. A task that throws counts as having answered T{}.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace kx {

namespace detail {

template <class T>
using ResultChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t, T)>;

template <class T>
boost::asio::awaitable<void> runOne(std::shared_ptr<ResultChannel<T>> channel, std::size_t index,
                                    std::function<boost::asio::awaitable<T>()> task) {
  T result{};
  try {
    result = co_await task();
  } catch (const std::exception&) {
    result = T{};
  }
  // The channel holds a place for every task, so this never waits or fails.
  channel->try_send(boost::system::error_code{}, index, std::move(result));
}

}  // namespace detail

template <class T>
boost::asio::awaitable<std::vector<T>> inParallel(boost::asio::io_context& io,
                                                  std::vector<std::function<boost::asio::awaitable<T>()>> tasks) {
  namespace asio = boost::asio;
  std::vector<T> results(tasks.size());
  if (tasks.empty()) co_return results;
  auto channel = std::make_shared<detail::ResultChannel<T>>(io.get_executor(), tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i)
    asio::co_spawn(io, detail::runOne<T>(channel, i, std::move(tasks[i])), asio::detached);
  for (std::size_t n = 0; n < results.size(); ++n) {
    auto [ec, i, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    results[i] = std::move(result);
  }
  co_return results;
}

}  // namespace kx
