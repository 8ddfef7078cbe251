// This host as a device of other apps, against real hosts and small stand-in peers on
// loopback: joining with and without a PIN, reusing a token, the answers a join is refused
// for, re-joining after 401 (bounded), request deadlines, and measuring an app's routes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "apps/app_client.hpp"
#include "apps/app_join.hpp"
#include "apps/app_seen.hpp"
#include "apps/route_probe.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/http/exchange.hpp"
#include "host/http/server.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Runs a coroutine of the host's loop to its end from the test's thread.
template <class T>
T run(Host& h, asio::awaitable<T> work) {
  // Blocks the calling thread until the coroutine ends and rethrows what it threw. Called on the
  // loop's own thread it would wait for itself; the tests also release the host mutex before they
  // come here.
  return asio::co_spawn(h.io(), std::move(work), asio::use_future).get();
}

// What a host answers a join: the token, and its own key.
json::Value joinAnswer(const std::string& token, const std::string& pub) {
  json::Value reply = json::Value::object();
  reply.set("token", token);
  json::Value host = json::Value::object();
  host.set("pub", pub);
  reply.set("host", host);
  return reply;
}

class AppJoin : public ::testing::Test {
 protected:
  std::shared_ptr<Host> startHost(const std::string& name) {
    auto h = testkit::listeningHost(dir.path, name);
    hosts.push_back(h);
    return h;
  }

  // `app` becomes a live app of `h`, seen at `url`.
  static void see(Host& h, const std::string& url, const AppInfo& app) {
    // seenAppL expects the mutex to be held. A failed assertion here leaves this helper but not
    // the calling test.
    std::lock_guard lock(h.mu);
    ASSERT_TRUE(seenAppL(h, url, {}, app, {}, nowMs()));
  }

  // Copies the fields under the mutex, so the caller can use them without it while the host runs
  // on.
  static AppInfo infoOf(Host& h) {
    std::lock_guard lock(h.mu);
    AppInfo i;
    i.ID = h.cfg.ID;
    i.Name = h.cfg.Name;
    i.Pub = h.E->Pub;
    i.Port = h.Port;
    return i;
  }

  // Devices are keyed by token, so one id could appear under several; counting shows whether a
  // repeated join left an extra device behind.
  static std::size_t devicesWithId(Host& h, const std::string& id) {
    std::lock_guard lock(h.mu);
    std::size_t n = 0;
    for (const auto& [token, d] : h.devices) n += d.ID == id;
    return n;
  }

  // A stand-in app on loopback answering every request through `answer`, on a loop of its
  // own that outlives it.
  int fakePeer(const std::function<std::pair<int, json::Value>(const http::Request&)>& answer) {
    // The first peer starts the thread and later ones reuse it. peerWork keeps run() from
    // returning while there is nothing to do.
    if (!peerThread.joinable()) peerThread = std::thread([this] { peerIo.run(); });
    int port = testkit::freePort();
    // `answer` is copied into the handler, because requests arrive after fakePeer has returned.
    // Whatever the function itself refers to must live as long as requests can come. It runs on
    // the peer thread, not the test's.
    auto server = http::listen(peerIo, "127.0.0.1", port, [answer](http::Exchange& ex) -> asio::awaitable<void> {
      auto [status, body] = answer(ex.request());
      co_await writeJSON(ex, status, body);
    });
    EXPECT_TRUE(server) << server.error();
    servers.push_back(*server);
    return port;
  }

  // The order matters. Hosts close first, so they send nothing more to the peers, and then the
  // servers. Dropping the work guard lets run() return once the loop is empty; joining before that
  // would wait forever, and a thread left unjoined would end the program on destruction.
  void TearDown() override {
    for (auto& h : hosts) h->Close();
    for (auto& s : servers) s->close();
    peerWork.reset();
    if (peerThread.joinable()) peerThread.join();
  }

  // Members are destroyed in reverse order, so the folder outlives the hosts that keep files in
  // it, and peerIo outlives the guard and the servers that use it.
  TempDir dir;
  std::vector<std::shared_ptr<Host>> hosts;
  asio::io_context peerIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> peerWork{peerIo.get_executor()};
  std::thread peerThread;
  std::vector<std::shared_ptr<http::Server>> servers;
};

}  // namespace

TEST_F(AppJoin, APinProtectedHostRefusesAJoinWithoutItsPinAndAcceptsItWith) {
  auto a = startHost("Alpha");
  auto b = startHost("Beta");
  {
    std::lock_guard lock(a->mu);
    a->cfg.Pin = "4821";
  }
  AppInfo alpha = infoOf(*a);
  see(*b, base(a->Port), alpha);
  const std::string betaId = infoOf(*b).ID;

  // A missing PIN and a wrong one get the same answer, and the refused join leaves no device at
  // Alpha.
  auto refused = run(*b, appJoin(*b, alpha.ID, ""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "PIN needed");
  EXPECT_EQ(devicesWithId(*a, betaId), 0u);

  auto wrong = run(*b, appJoin(*b, alpha.ID, "1111"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "PIN needed");

  auto token = run(*b, appJoin(*b, alpha.ID, "4821"));
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->size(), 32u);
  EXPECT_EQ(devicesWithId(*a, betaId), 1u) << "Beta joined Alpha as a device";

  // Without a PIN the stored token is used and nothing is sent; with one, it joins again.
  auto again = run(*b, appJoin(*b, alpha.ID, ""));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *token);
  auto fresh = run(*b, appJoin(*b, alpha.ID, "4821"));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(*fresh, *token);
  // The token of the newest join has replaced the first one, so later calls without a PIN use it.
  std::lock_guard lock(b->mu);
  EXPECT_EQ(b->tokens.at(alpha.ID), *fresh);
}

TEST_F(AppJoin, JoinAnswersThatGetNoToken) {
  auto b = startHost("Beta");
  const std::string key = infoOf(*startHost("Gamma")).Pub;  // a real key of another host
  struct Case {
    const char* what;
    int status;
    json::Value body;
    std::string want;
  };
  json::Value noKey = json::Value::object();
  noKey.set("token", "t1");
  json::Value withKey = noKey;
  json::Value host = json::Value::object();
  host.set("pub", key);
  withKey.set("host", host);
  std::vector<Case> cases{
      {"a status but 200 or 403", 500, json::Value::object(), "join failed 500"},
      {"an old app without a key", 200, noKey, std::string(kOldAppErr)},
      {"a key other than the one the app is known by", 200, withKey, "the other app answered with another key"},
  };
  // Each case gets its own peer and app id, so nothing stored for one can decide the next.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // `c` is captured by reference and read on the peer thread, so `cases` must not change while a
    // request is under way.
    int port = fakePeer([&c](const http::Request&) { return std::make_pair(c.status, c.body); });
    AppInfo app;
    app.ID = "fake-app-" + std::to_string(i);
    // Only the last case has a key known in advance. The join answer then carries Gamma's key
    // where Beta's is expected, and the mismatch must refuse the token although the status is 200.
    if (i == 2) app.Pub = infoOf(*b).Pub;  // known by Beta's own key, answering Gamma's
    see(*b, base(port), app);
    auto got = run(*b, appJoin(*b, app.ID, ""));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.want) << c.what;
    std::lock_guard lock(b->mu);
    EXPECT_FALSE(b->tokens.contains(app.ID)) << c.what << ": no token stored";
  }
}

TEST_F(AppJoin, ATokenCallRefusedWith401JoinsAgainAtMostThreeTimes) {
  auto b = startHost("Beta");
  const std::string key = infoOf(*startHost("Gamma")).Pub;
  // Atomic because the peer thread raises the counts while the test's thread reads them.
  auto joins = std::make_shared<std::atomic<int>>(0);
  auto calls = std::make_shared<std::atomic<int>>(0);
  int port = fakePeer([&](const http::Request& r) {
    // Each join hands out a different token, and the path below refuses every one, so no number of
    // joins can help.
    if (r.path == "/api/join") return std::make_pair(200, joinAnswer("token-" + std::to_string(++*joins), key));
    ++*calls;
    return std::make_pair(401, json::Value::object());
  });
  AppInfo app;
  app.ID = "always-401";
  see(*b, base(port), app);
  auto started = std::chrono::steady_clock::now();
  auto reply = run(*b, tokenReq(*b, app.ID, "", "GET", "/api/offer/abc", std::nullopt, 5s));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 401) << "the last refusal is the answer";
  // No token is stored at first, so one join comes before the first call. Each 401 then adds one
  // join and one call until the limit is reached: three rejoins make four of each.
  EXPECT_EQ(joins->load(), 1 + kRejoins);
  EXPECT_EQ(calls->load(), 1 + kRejoins);
  // Finishing before the 5 s deadline shows that the count ended the attempts, not the clock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  std::lock_guard lock(b->mu);
  EXPECT_EQ(b->apps.at(app.ID).Pub, key) << "the key of the join answer is the app's";
}

TEST_F(AppJoin, ARequestEndsAtItsDeadlineWhenThePeerNeverAnswers) {
  auto b = startHost("Beta");
  // Port 0 lets the system pick a free port, which is read back on the next line.
  tcp::acceptor silent(b->io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const int port = silent.local_endpoint().port();
  // Keeps the accepted connection open without ever answering. If the socket were closed, the
  // request would end with a connection error instead of running into its deadline.
  auto held = std::make_shared<tcp::socket>(b->io());
  silent.async_accept(*held, [](boost::system::error_code) {});
  auto started = std::chrono::steady_clock::now();
  auto reply = run(*b, req(*b, "GET", base(port) + "/api/info", std::nullopt, {}, 400ms));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
  // The lower bound sits a little under 400 ms to leave room for timer error; the upper one is
  // wide, so a busy machine does not fail the test.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 2s);
  auto notAnApp = run(*b, req(*b, "GET", "http://example.org:80/", std::nullopt, {}, 400ms));
  ASSERT_FALSE(notAnApp) << "apps are reached by address, never by name";
  silent.close();
}

TEST_F(AppJoin, ProbingMovesAnAppToTheCandidateThatAnswers) {
  auto a = startHost("Alpha");
  auto b = startHost("Beta");
  AppInfo alpha = infoOf(*a);
  // A port that was just found free, with nothing listening on it, so connecting there fails.
  const std::string dead = base(testkit::freePort());
  {
    std::lock_guard lock(b->mu);
    // Both are candidates (loopback ones only when answered there), the dead one in use.
    ASSERT_TRUE(seenAppL(*b, dead, {}, alpha, {}, nowMs()));
    seenAppL(*b, base(a->Port), {}, alpha, {}, nowMs());
    App& app = b->apps.at(alpha.ID);
    ASSERT_EQ(app.urls.size(), 2u);
    // Puts the dead address in use whatever the sightings chose, so the change seen at the end
    // must come from probing.
    app.URL = dead;
  }
  auto direct = run(*b, req(*b, "GET", base(a->Port) + "/api/ping?n=262144", std::nullopt, {}, 1500ms));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status, 200);
  // The size asked for, 262144 bytes (256 KiB), has to equal kProbeBytes, the amount counted in
  // the reply.
  EXPECT_EQ(direct->bytes, kProbeBytes);
  auto best = run(*b, probeRoutes(*b, alpha.ID));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->URL, base(a->Port));
  EXPECT_EQ(best->Ok, true);
  EXPECT_GT(best->Mbps, 0);
  // Loopback may answer in less than a millisecond, and the round trip must still be at least 1.
  EXPECT_GE(best->Rtt, 1);
  std::lock_guard lock(b->mu);
  const App& app = b->apps.at(alpha.ID);
  EXPECT_EQ(app.URL, base(a->Port));
  EXPECT_EQ(app.Route, "local");
  // The address that failed is marked with the time of failure and no speed.
  for (const auto& c : app.urls)
    if (c.URL == dead) {
      EXPECT_EQ(c.Ok, false);
      EXPECT_GT(c.FailedAt, 0);
      EXPECT_EQ(c.Mbps, 0);
    }
}

// Like a real host, the app keeps only the newest join of an id. Requests that run side by
// side and are all refused a stale token share one fresh join: joins of their own would
// undo each other until the requests gave up with 401.
TEST_F(AppJoin, RequestsSideBySideAfterAStaleTokenAllGetThrough) {
  auto b = startHost("Beta");
  const std::string key = infoOf(*startHost("Gamma")).Pub;
  auto joins = std::make_shared<std::atomic<int>>(0);
  int port = fakePeer([joins, key](const http::Request& r) {
    if (r.path == "/api/join") return std::make_pair(200, joinAnswer("token-" + std::to_string(++*joins), key));
    // A join makes all earlier tokens invalid. After a second join, a request still carrying
    // token-1 would get 401 and join again, which would in turn invalidate token-2.
    const bool newest = r.header("X-KX-Token") == "token-" + std::to_string(joins->load());
    return std::make_pair(newest ? 200 : 401, json::Value::object());
  });
  AppInfo app;
  app.ID = "newest-join-only";
  see(*b, base(port), app);
  {
    std::lock_guard lock(b->mu);
    // A stored token that the peer refuses makes the requests start with a call and not with a
    // join, so they can meet the 401 side by side.
    b->tokens[app.ID] = "stale";
  }
  constexpr int kSideBySide = 16;
  std::vector<std::future<std::expected<Reply, std::string>>> replies;
  replies.reserve(kSideBySide);
  // All 16 are started before the first result is awaited; waiting inside this loop would run them
  // one after another and hide the race.
  for (int i = 0; i < kSideBySide; ++i)
    replies.push_back(
        asio::co_spawn(b->io(), tokenReq(*b, app.ID, "", "GET", "/api/offer/abc", std::nullopt, 5s), asio::use_future));
  for (auto& f : replies) {
    auto reply = f.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
  // Read after every request has finished: one join served all 16.
  EXPECT_EQ(joins->load(), 1);
}
