// The save folder: the write test and its memory, the fall-back to the default folder
// with its one-time warning and recovery, choosing and resetting a folder, and moving a
// failed receive to the default folder. Driven on a real Host with a fake host window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/cfg.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/util/random_id.hpp"
#include "savedir/savedir.hpp"
#include "savedir/state.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::FakeConn;
using kx::testkit::TempDir;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Files whose names start with ".tavrin-test-" left in a folder.
int probesLeft(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".tavrin-test-")) ++n;
  return n;
}

TEST(DirUsable, TellsWritableFoldersFromUnusablePlaces) {
  TempDir t;
  writeFile(t.path / "plain-file");
  struct Case {
    std::string name;
    fs::path folder;
    bool usable;
  };
  const Case cases[] = {
      {"existing folder", t.path, true},
      {"missing folder with missing parents is created", t.path / "new" / "deeper", true},
      {"a regular file in place of the folder", t.path / "plain-file", false},
      {"a folder under a regular file", t.path / "plain-file" / "sub", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dirUsable(c.folder.string()), c.usable) << c.name;
    if (c.usable) {
      EXPECT_TRUE(fs::is_directory(c.folder)) << c.name;
      EXPECT_EQ(probesLeft(c.folder), 0) << c.name << ": the test file must be deleted";
    }
  }
  EXPECT_FALSE(dirUsable(""));
}

TEST(DirUsableCached, RemembersForAMomentUnlessForced) {
  TempDir t;
  writeFile(t.path / "blocker");
  const std::string lost = (t.path / "blocker" / "sub").string();
  const std::string good = (t.path / "good").string();
  saveDirState sd;

  // A fresh remembered answer is used as it stands, even when it is no longer true.
  sd.cache[lost] = usable{true, nowMs() + 60'000};
  EXPECT_TRUE(sd.dirUsableCached(lost, false));
  // Forcing tests again and remembers the new answer.
  EXPECT_FALSE(sd.dirUsableCached(lost, true));
  EXPECT_FALSE(sd.cache.at(lost).ok);

  // An answer older than the memory is tested again.
  sd.cache[good] = usable{false, nowMs() - kUsableMemoryMs - 100};
  EXPECT_TRUE(sd.dirUsableCached(good, false));
  EXPECT_TRUE(sd.cache.at(good).ok);
  EXPECT_GE(sd.cache.at(good).at, nowMs() - 60'000);
}

class SaveDirHost : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<Host> h;
  std::shared_ptr<FakeConn> window = std::make_shared<FakeConn>();
  std::string defaultDir;

  void SetUp() override { makeHost({}); }

  void makeHost(HostOpts o) {
    h.reset();
    o.DataDir = (dir.path / "data").string();
    o.DownloadDir = defaultDir = (dir.path / "default").string();
    o.Name = "Desk";
    auto made = Host::NewHost(std::move(o));
    ASSERT_TRUE(made) << made.error();
    h = *made;
    Dev d;
    d.ID = h->cfg.ID;
    d.Token = rid(32);
    d.IsHost = true;
    d.socks.push_back(window);
    std::lock_guard lock(h->mu);
    h->devices[d.Token] = d;
  }

  // Makes the next activeDir test the folder again instead of using its memory.
  void forgetTests() {
    std::lock_guard lock(h->sd.mu);
    h->sd.cache.clear();
  }
  std::string active() {
    std::lock_guard lock(h->mu);
    return h->activeDir();
  }
  json::Value info() {
    std::lock_guard lock(h->mu);
    return h->saveDirInfo();
  }
  std::string choose(const std::string& folder) {
    std::lock_guard lock(h->mu);
    return setSaveDir(*h, folder);
  }
};

TEST_F(SaveDirHost, LostFolderFallsBackWarnsOnceAndComesBack) {
  std::promise<std::pair<std::string, std::string>> lostCall;
  HostOpts o;
  o.OnSaveDirLost = [&lostCall](const std::string& lost, const std::string& fallback) {
    lostCall.set_value({lost, fallback});
  };
  makeHost(std::move(o));
  const fs::path stick = dir.path / "stick";
  const std::string chosen = (stick / "Tavrin").string();
  ASSERT_EQ(choose(chosen), "");
  EXPECT_EQ(active(), chosen);
  window->clear();

  // The stick is pulled and something else takes its name: the folder cannot be made.
  fs::remove_all(stick);
  writeFile(stick);
  forgetTests();
  EXPECT_EQ(active(), defaultDir);
  const std::string warning = "The folder \"" + chosen +
                              "\" is not available (removed, or not writable). Received files are saved to " +
                              defaultDir + " instead.";
  auto errors = window->ofType("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(json::jsString(errors[0].find("message")), warning);
  auto configs = window->ofType("config");
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(json::jsString(configs.back().find("downloadDir")), defaultDir);
  EXPECT_EQ(json::jsString(configs.back().find("saveDir")->find("warn")), warning);
  auto lost = lostCall.get_future();
  ASSERT_EQ(lost.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(lost.get(), std::make_pair(chosen, defaultDir));

  // Asking again while it is still gone warns no more.
  window->clear();
  forgetTests();
  EXPECT_EQ(active(), defaultDir);
  EXPECT_TRUE(window->ofType("error").empty());
  EXPECT_TRUE(window->ofType("config").empty());
  EXPECT_EQ(json::jsString(info().find("warn")), warning);
  EXPECT_EQ(json::jsString(info().find("chosen")), chosen);

  // The stick is back: the choice is used again and the warning cleared, once.
  fs::remove(stick);
  fs::create_directories(stick);
  forgetTests();
  EXPECT_EQ(active(), chosen);
  configs = window->ofType("config");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(json::jsString(configs[0].find("downloadDir")), chosen);
  EXPECT_EQ(json::jsString(configs[0].find("saveDir")->find("warn")), "");
  EXPECT_TRUE(window->ofType("error").empty());
  EXPECT_EQ(active(), chosen);
  EXPECT_EQ(window->ofType("config").size(), 1u);
}

TEST_F(SaveDirHost, ChoosingRefusesUnusableFoldersAndStoresAbsolutePaths) {
  writeFile(dir.path / "file");
  const std::string good = (dir.path / "good").string();
  ASSERT_EQ(choose(good), "");

  EXPECT_EQ(choose(""), "no folder");
  const std::string bad = (dir.path / "file" / "sub").string();
  EXPECT_EQ(choose(bad), "Tavrin cannot write to \"" + bad + "\". Pick another folder.");
  {
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->cfg.SaveDir, good) << "a refused folder leaves the old choice";
  }

  // A relative folder is stored as an absolute one (relative to the working folder).
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  const std::string result = choose("relative/inbox");
  fs::current_path(before);
  ASSERT_EQ(result, "");
  const std::string expected = (dir.path / "relative" / "inbox").string();
  EXPECT_EQ(json::jsString(info().find("chosen")), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  h->flushSettings();  // saves are written in the background
  EXPECT_EQ(loadCfg((dir.path / "data" / "tavrin-host.json").string()).SaveDir, expected) << "saved at once";
  EXPECT_TRUE(info().find("custom")->asBool());

  // The default folder chosen explicitly is not "custom".
  ASSERT_EQ(choose(defaultDir + "/"), "");
  EXPECT_FALSE(info().find("custom")->asBool());

  {
    std::lock_guard lock(h->mu);
    resetSaveDir(*h);
  }
  json::Value after = info();
  EXPECT_EQ(json::jsString(after.find("chosen")), "");
  EXPECT_EQ(json::jsString(after.find("path")), defaultDir);
  h->flushSettings();
  EXPECT_EQ(loadCfg((dir.path / "data" / "tavrin-host.json").string()).SaveDir, "");
}

TEST_F(SaveDirHost, DirOptionOverridesStoredChoiceUntilANewOneIsMade) {
  const std::string stored = (dir.path / "stored").string();
  ASSERT_EQ(choose(stored), "");
  HostOpts o;
  o.DirFlag = true;
  makeHost(std::move(o));
  json::Value v = info();
  EXPECT_TRUE(v.find("override")->asBool());
  EXPECT_EQ(json::jsString(v.find("path")), defaultDir);
  EXPECT_EQ(json::jsString(v.find("chosen")), stored);
  EXPECT_FALSE(v.find("canBrowse")->asBool()) << "no picker was given";

  ASSERT_EQ(choose(stored), "");
  v = info();
  EXPECT_FALSE(v.find("override")->asBool());
  EXPECT_EQ(json::jsString(v.find("path")), stored);
}

// Files thrown away by a move go in the background, off the host mutex.
bool goneSoon(const fs::path& path) {
  for (int i = 0; i < 500 && fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !fs::exists(path);
}

TEST_F(SaveDirHost, MoveToDefaultRestartsTheFileThere) {
  const std::string chosen = (dir.path / "chosen").string();
  ASSERT_EQ(choose(chosen), "");
  window->clear();

  Offer offer;
  offer.Tid = "0123456789abcdef";
  offer.State = "accepted";
  offer.Dir = chosen;
  offer.Files = {FileMeta{"photo.jpg", 200000, "trip/photo.jpg", {}}};
  Recv r;
  r.Dir = chosen;
  r.FinalPath = chosen + "/trip/photo.jpg";
  r.Part = r.FinalPath + ".kxpart";
  r.Ranges = {{0, 65536}};
  r.gen = 3;
  offer.recv[0] = r;
  writeFile(r.Part, "partial data");

  const std::int64_t before = nowMs();
  {
    std::lock_guard lock(h->mu);
    moveToDefault(*h, offer, 0, "disk full");
  }
  const Recv& moved = offer.recv.at(0);
  EXPECT_TRUE(goneSoon(r.Part)) << "partial data is thrown away";
  EXPECT_EQ(moved.Dir, defaultDir);
  EXPECT_EQ(offer.Dir, defaultDir);
  EXPECT_EQ(moved.FinalPath, (fs::path(defaultDir) / "trip" / "photo.jpg").string());
  EXPECT_FALSE(moved.Tag.empty()) << "a new tag for the new place";
  EXPECT_EQ(moved.Part, moved.FinalPath + "." + moved.Tag + ".kxpart");
  EXPECT_TRUE(moved.Ranges.empty());
  EXPECT_EQ(moved.gen, 4u);
  {
    std::lock_guard lock(h->mu);
    EXPECT_GE(h->sd.broken, before + kBrokenHoldMs);
    EXPECT_FALSE(h->sd.warn.empty());
    // The folder itself still works; it is held back only for the hold time.
    EXPECT_EQ(h->activeDir(), defaultDir);
    const json::Value* stored = h->cfg.Offers.find(offer.Tid);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(json::jsString(stored->find("recv")->find("0")->find("dir")), defaultDir);
    h->sd.broken = nowMs() - 1;  // the hold time is over
    EXPECT_EQ(h->activeDir(), chosen);
  }
  EXPECT_EQ(window->ofType("error").size(), 1u);

  // A second move of the same file, now in the default folder, changes nothing.
  {
    std::lock_guard lock(h->mu);
    moveToDefault(*h, offer, 0, "again");
  }
  EXPECT_EQ(offer.recv.at(0).gen, 4u);
}

TEST_F(SaveDirHost, MoveToDefaultLeavesFilesItMustNotTouch) {
  const std::string chosen = (dir.path / "chosen").string();
  struct Case {
    std::string name;
    bool withState;
    bool done;
    std::string folder;
  };
  const Case cases[] = {
      {"no receive state", false, false, chosen},
      {"already done", true, true, chosen},
      {"no folder", true, false, ""},
      {"already in the default folder", true, false, defaultDir},
  };
  for (const auto& c : cases) {
    Offer offer;
    offer.Tid = "fedcba9876543210";
    offer.Files = {FileMeta{"a.txt", 10, "", {}}};
    const std::string part = (fs::path(c.folder.empty() ? chosen : c.folder) / "a.txt.kxpart").string();
    writeFile(part);
    if (c.withState) {
      Recv r;
      r.Dir = c.folder;
      r.Done = c.done;
      r.Part = part;
      r.Ranges = {{0, 5}};
      offer.recv[0] = r;
    }
    {
      std::lock_guard lock(h->mu);
      moveToDefault(*h, offer, 0, "fails");
      EXPECT_EQ(h->sd.broken, 0) << c.name;
      EXPECT_EQ(h->cfg.Offers.find(offer.Tid), nullptr) << c.name;
    }
    EXPECT_TRUE(fs::exists(part)) << c.name;
    if (c.withState) {
      EXPECT_EQ(offer.recv.at(0).Ranges.size(), 1u) << c.name;
    }
  }
}

TEST_F(SaveDirHost, MoveToDefaultDiscardsABundlesPartFiles) {
  const std::string chosen = (dir.path / "chosen").string();
  ASSERT_EQ(choose(chosen), "");
  Offer offer;
  offer.Tid = "aabbccdd00112233";
  offer.Files = {FileMeta{"bundle", 30, "", {Entry{"docs/a.txt", 10}, Entry{"b.txt", 20}}}};
  Recv r;
  r.Dir = chosen;
  r.Ranges = {{0, 40}};  // stored before tags were random: its bytes make the part files its own
  offer.recv[0] = r;
  const fs::path partA = fs::path(chosen) / "docs" / "a.txt.aabbccdd0.kxpart";
  const fs::path partB = fs::path(chosen) / "b.txt.aabbccdd0.kxpart";
  writeFile(partA);
  writeFile(partB);
  {
    std::lock_guard lock(h->mu);
    moveToDefault(*h, offer, 0, "write failed");
  }
  EXPECT_TRUE(goneSoon(partA));
  EXPECT_TRUE(goneSoon(partB));
  EXPECT_EQ(offer.recv.at(0).Dir, defaultDir);
}

}  // namespace
