// Small fixtures shared by the unit tests that run a real Host: a temporary folder that
// removes itself, a WebSocket connection that keeps every message queued on it, and a
// host listening on a free loopback port.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/dev.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace kx::testkit {

class FakeConn : public Conn {
 public:
  bool enqueue(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mu_);
    if (auto v = json::parse(*message)) got_.push_back(std::move(*v));
    return true;
  }
  void close() override {}

  // The messages of one "type", oldest first.
  std::vector<json::Value> ofType(std::string_view type) {
    std::lock_guard lock(mu_);
    std::vector<json::Value> out;
    for (const auto& m : got_)
      if (json::jsString(m.find("type")) == type) out.push_back(m);
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    got_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<json::Value> got_;
};

// A TCP port of loopback that was free a moment ago.
inline int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// A host with its folders under `root`, not listening: for tests of its state alone. Null
// (with a test failure) when it cannot be made.
inline std::shared_ptr<Host> idleHost(const std::filesystem::path& root) {
  HostOpts o;
  o.DataDir = (root / "data").string();
  o.DownloadDir = (root / "save").string();
  auto made = Host::NewHost(std::move(o));
  EXPECT_TRUE(made) << made.error();
  return made ? *made : nullptr;
}

// A host named `name` with its folders under `root`, on a free port, without discovery or
// reconnecting, listening; null (with a test failure) when it cannot start.
inline std::shared_ptr<Host> listeningHost(const std::filesystem::path& root, const std::string& name,
                                           bool acceptAll = false) {
  HostOpts o;
  o.DataDir = (root / name / "data").string();
  o.DownloadDir = (root / name / "save").string();
  o.Name = name;
  o.Port = freePort();
  o.Discovery = false;
  o.Reconnect = false;
  o.AcceptAll = acceptAll;
  auto made = Host::NewHost(std::move(o));
  EXPECT_TRUE(made) << made.error();
  if (!made) return nullptr;
  auto listening = (*made)->Listen();
  EXPECT_TRUE(listening) << listening.error();
  return *made;
}

}  // namespace kx::testkit
