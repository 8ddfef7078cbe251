// An attempt of the Drop Queue that hears nothing for the stall time fails with "no answer
// from <name>" at the next tick, and the failure is in the queue file; an attempt that
// started more recently goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/host.hpp"
#include "queue/queue_host.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;
using namespace std::chrono_literals;

namespace {

std::string startAttempt(Host& h, const std::string& to, const std::string& name, const std::string& tid) {
  std::lock_guard lock(h.mu);
  QSrc src;
  src.Ref = "/srv/drops/" + tid + ".bin";
  src.Name = tid + ".bin";
  src.Size = 1;
  auto added = h.qs->Q.Add(to, name, "pc", false, {src});
  EXPECT_TRUE(added) << added.error();
  EXPECT_TRUE(h.qs->Q.Start(added->item.Qid, tid));
  h.qs->tids.insert(tid);
  return added->item.Qid;
}

}  // namespace

TEST(QueueStall, AnAttemptWithoutAnswerForTheStallTimeFailsAndIsSaved) {
  TempDir dir;
  HostOpts o;
  o.DataDir = (dir.path / "data").string();
  o.DownloadDir = (dir.path / "save").string();
  o.Discovery = false;
  o.Reconnect = false;
  auto made = Host::NewHost(std::move(o));
  ASSERT_TRUE(made) << made.error();
  Host& h = **made;

  const std::string stalled = startAttempt(h, "app-away-00000001", "Laptop", "tid-stalled");
  std::this_thread::sleep_for(1000ms);
  const std::string fresh = startAttempt(h, "app-away-00000002", "Tablet", "tid-fresh");
  {
    std::lock_guard lock(h.mu);
    h.qs->StallMs = 700;
  }
  qTick(h);
  qFlush(h);

  std::lock_guard lock(h.mu);
  auto failed = h.qs->Q.Get(stalled);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->State, "sending");
  EXPECT_EQ(failed->Err, "no answer from Laptop");
  EXPECT_TRUE(failed->Tid.empty());
  auto going = h.qs->Q.Get(fresh);
  ASSERT_TRUE(going);
  EXPECT_EQ(going->State, "sending");

  std::ifstream file(dir.path / "data" / std::string(kQueueFileName));
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("no answer from Laptop"), std::string::npos) << text.str();
}
