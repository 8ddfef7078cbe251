// The host-wide cancel reaching a push to another app, between two real hosts on
// loopback: the running push stops with "cancelled" and counts once; an ended push is
// not counted again.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/app_seen.hpp"
#include "apps/push.hpp"
#include "host/activity.hpp"
#include "host/host.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::FakeConn;
using kx::testkit::TempDir;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

class AppPush : public ::testing::Test {
 protected:
  std::shared_ptr<Host> startHost(const std::string& name, bool acceptAll) {
    auto h = testkit::listeningHost(dir.path, name, acceptAll);
    hosts.push_back(h);
    return h;
  }

  // A window of `h` that keeps every message sent to it.
  static std::shared_ptr<FakeConn> windowOf(Host& h) {
    auto conn = std::make_shared<FakeConn>();
    std::lock_guard lock(h.mu);
    Dev& d = h.devices["window-token"];
    d.ID = h.cfg.ID;
    d.Token = "window-token";
    d.IsHost = true;
    d.socks = {conn};
    return conn;
  }

  static std::optional<json::Value> pushReport(FakeConn& window, const std::string& state) {
    for (auto& m : window.ofType("push"))
      if (json::jsString(m.find("state")) == state) return m;
    return std::nullopt;
  }

  static std::optional<json::Value> waitReport(FakeConn& window, const std::string& state) {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (auto m = pushReport(window, state)) return m;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  void TearDown() override {
    for (auto& h : hosts) h->Close();
  }

  TempDir dir;
  std::vector<std::shared_ptr<Host>> hosts;
};

}  // namespace

TEST_F(AppPush, CancelAllStopsARunningPushAndCountsItOnce) {
  auto a = startHost("Alpha", false);
  auto b = startHost("Beta", true);
  AppInfo beta;
  {
    std::lock_guard lock(b->mu);
    beta.ID = b->cfg.ID;
    beta.Name = b->cfg.Name;
    beta.Pub = b->E->Pub;
    beta.Port = b->Port;
  }
  {
    std::lock_guard lock(a->mu);
    ASSERT_TRUE(seenAppL(*a, "http://127.0.0.1:" + std::to_string(b->Port), {}, beta, {}, nowMs()));
  }
  auto window = windowOf(*a);

  // A large file with nothing on the disk: reading it costs nothing, sending it takes long
  // enough to be cancelled on the way.
  const auto big = dir.path / "big.bin";
  const std::int64_t size = std::int64_t{2} << 30;
  std::ofstream(big).close();
  std::filesystem::resize_file(big, static_cast<std::uintmax_t>(size));
  {
    std::lock_guard lock(a->mu);
    a->outbox["cancelled-push-01"] = {LocalFile{big.string(), "big.bin", size, "big.bin", {}, {}, false}};
  }
  ASSERT_TRUE(startPushToApp(*a, beta.ID, "cancelled-push-01"));
  ASSERT_TRUE(waitReport(*window, "sending")) << "the push never started sending";

  EXPECT_EQ(a->CancelAll(), 1);
  auto failed = waitReport(*window, "failed");
  ASSERT_TRUE(failed) << "the push did not stop";
  EXPECT_EQ(json::jsString(failed->find("error")), "cancelled");
  EXPECT_LT(json::jsInt(failed->find("sent")), size);
  EXPECT_FALSE(pushReport(*window, "done"));
  EXPECT_EQ(a->CancelAll(), 0) << "an ended push is not counted again";
}
