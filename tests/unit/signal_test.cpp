// Signalling: offered file lists, stored offers, and handleWsMessage driven on a real
// Host with fake connections that keep what the host sends them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "bundle/layout.hpp"
#include "crypto/identity.hpp"
#include "crypto/text.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offer_json.hpp"
#include "host/util/random_id.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::FakeConn;
using kx::testkit::TempDir;

namespace {

// Plays the part of browsers and of the host window: a message written as JSON is handed to
// handleWsMessage for a device registered by hand, and the outcome is read from the fake
// connections and from the host's own maps. The fixture runs a real Host on a temporary folder,
// and starting a second one on the same folder shows what was stored. The sending helpers take
// h->mu for the length of the call, and tests take it separately to look at host state. Some
// results arrive later from the host's loop, so those tests wait for them. The file list and offer
// JSON tests call plain functions and need no Host.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("bad test JSON: " + v.error());
  return *v;
}

// The token is the key into h->devices, while the id is what messages are addressed to. The
// connection is shared with the registered device, so a test sees what the host sends. The key is
// null for the host window and for a browser made without one.
struct Peer {
  std::string token;
  std::string id;
  std::shared_ptr<FakeConn> conn;
  std::unique_ptr<crypto::Identity> key;
};

class Signal : public ::testing::Test {
 protected:
  // Declared before the Host, so it is destroyed after it: members go in reverse order, and the
  // fixture lets go of its Host while the folder object still exists.
  TempDir dir;
  std::shared_ptr<Host> h;
  std::string hostId;

  void SetUp() override { makeHost({}); }

  // Can be called again within a test to restart on the same folders. The two folders and the name
  // are overwritten whatever the caller set, while other options such as callbacks pass through.
  // Peers are registered in the current Host's map, so a test makes them after this call.
  void makeHost(HostOpts o) {
    // The fixture drops the old Host first, so that it does not keep two of them on one settings
    // file.
    h.reset();
    o.DataDir = (dir.path / "data").string();
    o.DownloadDir = (dir.path / "dl").string();
    o.Name = "Desk";
    auto made = Host::NewHost(std::move(o));
    ASSERT_TRUE(made) << made.error();
    h = *made;
    hostId = h->cfg.ID;
  }

  // A browser with its own key, connected unless asked otherwise.
  Peer browser(const std::string& id, bool withKey = true) {
    Peer p{rid(32), id, std::make_shared<FakeConn>(), nullptr};
    Dev d;
    d.ID = id;
    d.Name = "Phone " + id;
    d.Kind = "browser";
    d.Token = p.token;
    if (withKey) {
      // The private half stays with the test, which needs it to seal texts and to open what the
      // host sealed. The device gets the public half only.
      p.key = std::move(crypto::newIdentity("").identity);
      d.Pub = p.key->Pub;
    }
    d.socks.push_back(p.conn);
    std::lock_guard lock(h->mu);
    // The map receives a copy of d. A test that changes the device later, such as its Pub or Caps,
    // has to go through h->devices.
    h->devices[p.token] = d;
    return p;
  }

  // Registered under the host's own id and public key with IsHost set. The test keeps no private
  // key for it, so sealToHost works for browsers only.
  Peer hostWindow() {
    Peer p{rid(32), hostId, std::make_shared<FakeConn>(), nullptr};
    Dev d;
    d.ID = hostId;
    d.Name = "Desk";
    d.Kind = "windows";
    d.Token = p.token;
    d.IsHost = true;
    d.Pub = h->E->Pub;
    d.socks.push_back(p.conn);
    std::lock_guard lock(h->mu);
    h->devices[p.token] = d;
    return p;
  }

  void handle(const Peer& from, const json::Value& message) {
    // Held for the whole call, because the handler gets a reference to a device inside the shared
    // map. An unregistered token makes at() throw.
    std::lock_guard lock(h->mu);
    handleWsMessage(*h, h->devices.at(from.token), message);
  }
  void handle(const Peer& from, const char* text) { handle(from, J(text)); }

  // {"type":"to","to": to,"data": data}
  void sendTo(const Peer& from, const std::string& to, std::string_view data) {
    json::Value m = json::Value::object();
    m.set("type", "to");
    m.set("to", to);
    m.set("data", J(data));
    handle(from, m);
  }

  // Waits (up to 5 s) for what the host does on its loop or its background pool.
  static void waitUntil(const std::function<bool()>& done) {
    // Running out of time is not reported here, so a caller has to check the condition again with
    // an assertion afterwards.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  crypto::EncText sealToHost(const Peer& p, const std::string& text) {
    // The label names the direction, sender before receiver. For b1 it ends in "b1>" and the
    // host's id; a text going the other way uses the two ids swapped and so another label.
    auto key = p.key->hk(h->E->Pub, "kx1.1 text " + p.id + ">" + hostId);
    EXPECT_TRUE(key);
    return crypto::sealText(*key, text);
  }

  std::string storedSettings() {
    h->flushSettings();  // saves are written in the background
    std::ifstream in(dir.path / "data" / "tavrin-host.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// ---- sanitizeFiles ----

TEST(SanitizeFiles, AnythingButAnArrayIsNoFiles) {
  for (const char* text : {"{}", "\"a\"", "null", "3", "true"}) {
    auto v = J(text);
    EXPECT_TRUE(sanitizeFiles(&v).empty()) << text;
  }
  EXPECT_TRUE(sanitizeFiles(nullptr).empty());
}

TEST(SanitizeFiles, ItemRules) {
  struct Case {
    const char* item;
    std::string name, rel;
    std::int64_t size;
  };
  // The replacement character U+FFFD in UTF-8, expected where a cut falls inside a surrogate pair.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::vector<Case> cases = {
      {"5", "file", "", 0},
      {"[1]", "file", "", 0},
      {R"({"name":"a.txt","size":"12"})", "a.txt", "a.txt", 12},
      {R"({"name":"a.txt","rel":"d/a.txt","size":1.9})", "a.txt", "d/a.txt", 1},
      {R"({"name":"","rel":0,"size":-3})", "file", "", 0},
      {R"({"name":0,"rel":"","size":"x"})", "file", "", 0},
      {R"({"name":7,"size":true})", "7", "7", 1},
      {R"({"rel":"only/rel"})", "file", "only/rel", 0},
  };
  for (const auto& c : cases) {
    auto v = J(std::string("[") + c.item + "]");
    auto files = sanitizeFiles(&v);
    ASSERT_EQ(files.size(), 1u) << c.item;
    EXPECT_EQ(files[0].Name, c.name) << c.item;
    EXPECT_EQ(files[0].Rel, c.rel) << c.item;
    EXPECT_EQ(files[0].Size, c.size) << c.item;
  }

  struct Cut {
    std::string in;
    std::string name;  // expected name; rel is checked against relCut
    std::string relCut;
  };
  // Limits count UTF-16 units: 255 for the name, 1024 for rel. 253 letters and the emoji make
  // exactly 255 and fit. 254 and the emoji make 256, so the cut leaves half a pair, which becomes
  // U+FFFD. The first row shows that rel is taken from the name before it is cut, as it keeps all
  // 300 letters.
  const std::vector<Cut> cuts = {
      {repeat("a", 300), repeat("a", 255), repeat("a", 300)},
      {repeat("a", 253) + emoji, repeat("a", 253) + emoji, repeat("a", 253) + emoji},
      {repeat("a", 254) + emoji, repeat("a", 254) + fffd, repeat("a", 254) + emoji},
      {repeat("b", 1023) + emoji, repeat("b", 255), repeat("b", 1023) + fffd},
      {repeat("c", 2000), repeat("c", 255), repeat("c", 1024)},
  };
  for (const auto& c : cuts) {
    json::Value item = json::Value::object();
    item.set("name", c.in);
    json::Value list(json::Array{item});
    auto files = sanitizeFiles(&list);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, c.name) << c.in.size();
    EXPECT_EQ(files[0].Rel, c.relCut) << c.in.size();
    // Units, not bytes: 254 letters and U+FFFD are 257 bytes but 255 units.
    EXPECT_LE(json::utf16Length(files[0].Name), kMaxFileNameUnits);
  }
}

TEST(SanitizeFiles, KeepsTheFirstHundredThousand) {
  json::Array items(100001, J(R"({"name":"x","size":1})"));
  // The one item over the limit has its own name, so the check below shows that the end of the
  // list is dropped and not the start.
  items.back() = J(R"({"name":"last"})");
  json::Value list(std::move(items));
  auto files = sanitizeFiles(&list);
  ASSERT_EQ(files.size(), 100000u);
  EXPECT_EQ(files.back().Name, "x");
}

TEST(SanitizeFiles, BundleKeptOnlyWhenItDescribesTheSize) {
  std::vector<Entry> entries{{"a/one.txt", 3}, {"b.txt", 4}};
  // Computed with layoutOf rather than written out, so the second row is wrong by exactly one
  // byte.
  const std::int64_t total = bundle::layoutOf(entries).Total;
  const std::string bundle = R"([{"rel":"a/one.txt","size":3},{"rel":"b.txt","size":4}])";
  struct Case {
    std::string item;
    bool kept;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"name":"x.kxb","size":)" + std::to_string(total) + R"(,"bundle":)" + bundle + "}", true},
           {R"({"name":"x.kxb","size":)" + std::to_string(total + 1) + R"(,"bundle":)" + bundle + "}", false},
           {R"({"name":"x.kxb","size":)" + std::to_string(total) + R"(,"bundle":[]})", false},
           {R"({"name":"x.kxb","size":)" + std::to_string(total) + R"(,"bundle":0})", false},
       }) {
    auto list = J("[" + c.item + "]");
    auto files = sanitizeFiles(&list);
    ASSERT_EQ(files.size(), 1u);
    // A bundle that does not fit costs only the bundle: the file itself stays in the list, as the
    // size check above demands.
    EXPECT_EQ(files[0].Bundle.empty(), !c.kept) << c.item;
    if (c.kept) {
      EXPECT_EQ(files[0].Bundle, entries);
    }
  }
}

// ---- Offer JSON ----

TEST(OfferJson, RoundTripKeepsStoredFieldsAndLeavesOutEmptyOnes) {
  Offer o;
  o.Tid = "t1";
  o.From = "b1";
  o.To = "h1";
  o.FromName = "Phone";
  o.Files = {{"a.txt", 5, "d/a.txt", {}}, {"x.kxb", 99, "x.kxb", {{"p/q", 3}, {"r", 4}}}};
  o.State = "accepted";
  o.Created = 1700000000123;
  o.HTTP = true;
  o.Dir = "/save";
  Recv r;
  r.Part = "/save/a.txt.kxpart";
  r.FinalPath = "/save/a.txt";
  r.Ranges = {{0, 2}, {3, 5}, {7, 9}};  // [7, 9) is written but not yet flushed
  r.Flushed = {{0, 2}, {3, 5}};
  r.Empty = true;
  r.FlushedEmpty = true;
  r.Tag = "t1a0-00ff11ee";
  r.SavedAs = "a (1).txt";
  r.SavedList = {"p/q", "r"};
  r.Dir = "/save";
  r.writers = 3;
  r.gen = 2;
  o.recv[1] = r;
  // A receive state with nothing in it must come back too, so the count of two below also covers
  // an empty entry.
  o.recv[0] = Recv{};

  // Goes through text and the parser, not just the value tree, so the numeric receive indexes have
  // to survive as JSON object keys.
  auto back = offerFromJson(J(json::marshal(offerToJson(o))));
  EXPECT_EQ(back.Tid, o.Tid);
  EXPECT_EQ(back.From, o.From);
  EXPECT_EQ(back.To, o.To);
  EXPECT_EQ(back.FromName, o.FromName);
  ASSERT_EQ(back.Files.size(), 2u);
  EXPECT_EQ(back.Files[1].Bundle, o.Files[1].Bundle);
  EXPECT_EQ(back.Files[0].Rel, "d/a.txt");
  EXPECT_EQ(back.State, "accepted");
  EXPECT_EQ(back.Created, o.Created);
  EXPECT_TRUE(back.HTTP);
  EXPECT_EQ(back.Dir, "/save");
  ASSERT_EQ(back.recv.size(), 2u);
  const Recv& b = back.recv.at(1);
  EXPECT_EQ(b.Part, r.Part);
  EXPECT_EQ(b.FinalPath, r.FinalPath);
  // After a restart only bytes known to be flushed may count as received. [7, 9) is therefore gone
  // from the stored ranges and counts as still to be received.
  EXPECT_EQ(b.Ranges, r.Flushed) << "only flushed bytes are stored";
  EXPECT_EQ(b.Flushed, r.Flushed);
  EXPECT_TRUE(b.Empty);
  EXPECT_EQ(b.Tag, r.Tag);
  EXPECT_EQ(b.SavedAs, r.SavedAs);
  EXPECT_EQ(b.SavedList, r.SavedList);
  EXPECT_EQ(b.Dir, r.Dir);
  EXPECT_EQ(b.writers, 0) << "active writers are not stored";

  // The exact text fixes the key order and shows that these four keys are written even when they
  // hold nothing, while the other fields are left out.
  const std::string bare = json::marshal(recvToJson(Recv{}));
  EXPECT_EQ(bare, R"({"part":"","finalPath":"","ranges":[],"done":false})");
  Offer plain;
  plain.Files = {{"a", 1, "a", {}}};
  const std::string text = json::marshal(offerToJson(plain));
  for (const char* key : {"\"http\"", "\"dir\"", "\"bundle\""}) EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST_F(Signal, StoredOffersComeBackAtStart) {
  {
    std::lock_guard lock(h->mu);
    // Written by hand to cover odd stored data: the state under "0" has no ranges, and "x" is not
    // a file index.
    h->cfg.Offers = J(R"({"t9":{"tid":"t9","from":"b1","to":")" + hostId +
                      R"(","files":[{"name":"a","size":10,"rel":"a"}],"state":"accepted",
                         "recv":{"0":{"part":"p","finalPath":"f","done":false},"x":{}},"created":5}})");
    h->saveCfg();
  }
  // The new Host reads the same data folder. Nothing is flushed here, so the settings must have
  // reached the file by the time the old Host is gone.
  makeHost({});
  std::lock_guard lock(h->mu);
  ASSERT_TRUE(h->offers.contains("t9"));
  const Offer& o = h->offers.at("t9");
  EXPECT_EQ(o.State, "accepted");
  EXPECT_EQ(o.Files.at(0).Size, 10);
  ASSERT_EQ(o.recv.size(), 1u) << "a receive state under a key that is no index is dropped";
  // Missing ranges load as none received instead of spoiling the offer.
  EXPECT_TRUE(o.recv.at(0).Ranges.empty());
  EXPECT_EQ(o.recv.at(0).writers, 0);
}

// ---- offers ----

TEST_F(Signal, TrustedOfferToHostIsAcceptedAtOnceAndStored) {
  auto w = hostWindow();
  auto b = browser("b1");
  {
    std::lock_guard lock(h->mu);
    h->cfg.Trusted = {"b1"};
    h->cfg.TrustedKeys["b1"] = b.key->Pub;  // trust is given to the id with its key
  }
  sendTo(b, hostId,
         R"({"kind":"offer","tid":"t1","files":[{"name":"a.txt","size":5,"extra":1}],"mode":"host","e2e":true})");

  // The sender hears an accept that comes from the host's id and carries auto, with no action by
  // the host window.
  auto accepts = b.conn->ofType("msg");
  ASSERT_EQ(accepts.size(), 1u);
  EXPECT_EQ(json::marshal(accepts[0]),
            R"({"type":"msg","from":")" + hostId + R"(","data":{"kind":"accept","tid":"t1","auto":true}})");

  auto shown = w.conn->ofType("msg");
  ASSERT_EQ(shown.size(), 1u);
  const json::Value& data = *shown[0].find("data");
  EXPECT_EQ(json::jsString(shown[0].find("from")), "b1");
  EXPECT_EQ(json::jsString(shown[0].find("fromName")), "Phone b1");
  EXPECT_EQ(json::jsString(shown[0].find("fromKind")), "browser");
  EXPECT_TRUE(json::truthy(data.find("auto")));
  EXPECT_TRUE(json::truthy(data.find("e2e"))) << "the sender's own keys pass through";
  // The file list is replaced by its sanitized form: "extra" is gone and rel is filled from the
  // name. Unknown keys beside the list, such as e2e, are kept.
  EXPECT_EQ(json::marshal(*data.find("files")), R"([{"name":"a.txt","size":5,"rel":"a.txt"}])");

  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->offers.at("t1").State, "accepted");
  EXPECT_NE(h->cfg.Offers.find("t1"), nullptr);
  EXPECT_NE(storedSettings().find(R"("t1":{"tid":"t1")"), std::string::npos) << "saved at once";
}

TEST_F(Signal, OfferWithoutHostWindowWaitsInPendingAndCallsOnOffer) {
  // A promise can be set only once, so a second call of OnOffer would throw from set_value.
  std::promise<std::pair<std::string, bool>> called;
  HostOpts o;
  o.OnOffer = [&called](const json::Value& offer, bool windowOpen) {
    called.set_value({json::jsString(offer.find("tid")), windowOpen});
  };
  makeHost(std::move(o));
  auto b = browser("b1");
  sendTo(b, hostId, R"({"kind":"offer","tid":"t2","files":[{"name":"a","size":1}]})");

  auto fut = called.get_future();
  // Waiting with a limit lets the test fail with a message; a bare get() would block forever if
  // the callback never came.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "OnOffer never ran";
  EXPECT_EQ(fut.get(), std::make_pair(std::string("t2"), false));
  std::lock_guard lock(h->mu);
  ASSERT_EQ(h->pending.size(), 1u);
  EXPECT_EQ(json::jsString(h->pending[0].find("from")), "b1");
  EXPECT_EQ(json::jsString(h->pending[0].find("data")->find("tid")), "t2");
  EXPECT_EQ(h->offers.at("t2").State, "pending");
  EXPECT_TRUE(b.conn->ofType("msg").empty()) << "nobody accepted yet";
}

TEST_F(Signal, OfferToAnAbsentDeviceIsDeclinedOffline) {
  auto b = browser("b1");
  // No device c9 is registered. The host answers in its name, so the sender gets a normal decline,
  // with the reason "offline".
  sendTo(b, "c9", R"({"kind":"offer","tid":"t3","files":[]})");
  auto got = b.conn->ofType("msg");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::marshal(got[0]),
            R"({"type":"msg","from":"c9","data":{"kind":"decline","tid":"t3","reason":"offline"}})");
  {
    std::lock_guard lock(h->mu);
    // The decline is only a reply: the offer is still recorded and its state does not change.
    EXPECT_EQ(h->offers.at("t3").State, "pending");
  }
  // Envelopes without a transfer id are simply dropped.
  b.conn->clear();
  sendTo(b, "c9", R"({"kind":"signal","sdp":"x"})");
  EXPECT_EQ(b.conn->count(), 0u);
}

TEST_F(Signal, UnknownAcceptIsForwardedUnchanged) {
  auto b = browser("b1");
  auto c = browser("c1");
  // The host has no offer "nope" to check the sender against, so it passes the data on with its
  // own keys, adding the target and the sender's name and kind.
  sendTo(b, "c1", R"({"kind":"accept","tid":"nope","via":"relay"})");
  auto got = c.conn->ofType("msg");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(
      json::marshal(got[0]),
      R"({"type":"msg","from":"b1","fromName":"Phone b1","fromKind":"browser","data":{"kind":"accept","tid":"nope","via":"relay","to":"c1"}})");
}

TEST_F(Signal, OnlyTheReceiverAcceptsOrDeclinesAndOnlyTheSidesCancel) {
  auto b = browser("b1");
  auto c = browser("c1");
  auto x = browser("x1");
  sendTo(b, "c1", R"({"kind":"offer","tid":"t5","files":[{"name":"a"}]})");
  // Returns a copy of the state made under the lock, so the value can be compared after the lock
  // is released.
  auto state = [&] {
    std::lock_guard lock(h->mu);
    return h->offers.at("t5").State;
  };
  // Outsider x1 addresses the offering side just as the receiver would. Only the sender's id
  // differs, so that is what the host must check.
  sendTo(x, "b1", R"({"kind":"accept","tid":"t5"})");
  EXPECT_EQ(state(), "pending");
  sendTo(x, "b1", R"({"kind":"cancel","tid":"t5"})");
  EXPECT_EQ(state(), "pending");
  sendTo(c, "b1", R"({"kind":"accept","tid":"t5","via":"p2p"})");
  EXPECT_EQ(state(), "accepted");
  // The newest message only, since b1 may have received others before it.
  auto last = b.conn->ofType("msg").back();
  // For a known offer the receiver's own "via" is kept and the host adds auto as false, which
  // tells this accept from one made for a trusted device.
  EXPECT_EQ(json::marshal(last),
            R"({"type":"msg","from":"c1","data":{"kind":"accept","tid":"t5","via":"p2p","to":"b1","auto":false}})");
  // Accepting is not final: the receiver can still decline, which ends the transfer.
  sendTo(c, "b1", R"({"kind":"decline","tid":"t5"})");
  EXPECT_EQ(state(), "declined");
  // An ended offer stays ended: a later accept changes nothing and reaches no one.
  const std::size_t heard = b.conn->ofType("msg").size();
  sendTo(c, "b1", R"({"kind":"accept","tid":"t5","via":"p2p"})");
  EXPECT_EQ(state(), "declined");
  EXPECT_EQ(b.conn->ofType("msg").size(), heard);
  // Unlike a late accept, a cancel from the sender still changes a declined offer. The accept
  // after it has no effect either.
  sendTo(b, "c1", R"({"kind":"cancel","tid":"t5"})");
  EXPECT_EQ(state(), "cancelled");
  sendTo(c, "b1", R"({"kind":"accept","tid":"t5"})");
  EXPECT_EQ(state(), "cancelled");
}

TEST_F(Signal, AnotherDeviceCannotTakeOverATransferId) {
  auto b = browser("b1");
  auto c = browser("c1");
  sendTo(b, "c1", R"({"kind":"offer","tid":"t6","files":[{"name":"mine"}]})");
  // The second offer goes to another target, yet it is refused: a transfer id is unique across all
  // devices, not per pair. The first offer must keep its sender and its files.
  sendTo(c, hostId, R"({"kind":"offer","tid":"t6","files":[{"name":"theirs"}]})");
  auto errors = c.conn->ofType("error");
  ASSERT_EQ(errors.size(), 1u);
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->offers.at("t6").From, "b1");
  EXPECT_EQ(h->offers.at("t6").Files.at(0).Name, "mine");
}

TEST_F(Signal, DeclineAndCancelForgetTheStoredOffer) {
  auto w = hostWindow();
  auto b = browser("b1");
  sendTo(b, hostId, R"({"kind":"offer","tid":"t7","files":[{"name":"a"}]})");
  // Nobody is trusted here, so the offer waits until the host window accepts it. The accept is
  // addressed to the device that made the offer.
  sendTo(w, "b1", R"({"kind":"accept","tid":"t7"})");
  {
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->offers.at("t7").State, "accepted");
    EXPECT_NE(h->cfg.Offers.find("t7"), nullptr);
  }
  sendTo(b, hostId, R"({"kind":"cancel","tid":"t7"})");
  std::lock_guard lock(h->mu);
  // The offer stays in memory as cancelled, so a late message can still be matched to it. Only the
  // stored copy goes, and a restart does not bring it back.
  EXPECT_EQ(h->offers.at("t7").State, "cancelled");
  EXPECT_EQ(h->cfg.Offers.find("t7"), nullptr);
  EXPECT_EQ(storedSettings().find("t7"), std::string::npos);
}

// ---- host-window settings ----

TEST_F(Signal, TrustLeavesOneCopyAtTheEnd) {
  auto w = hostWindow();
  {
    std::lock_guard lock(h->mu);
    // The id starts in the middle, so the result shows that trusting it again removes the old
    // entry before adding it at the end.
    h->cfg.Trusted = {"a", "x", "b"};
  }
  handle(w, R"({"type":"trust","id":"x","on":true})");
  {
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->cfg.Trusted, (std::vector<std::string>{"a", "b", "x"}));
  }
  auto configs = w.conn->ofType("config");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(json::marshal(*configs[0].find("trusted")), R"(["a","b","x"])");
  // A number that counts as false switches trust off, just as the JSON value false would.
  handle(w, R"({"type":"trust","id":"x","on":0})");
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->cfg.Trusted, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Signal, ConfigPinAndNameRules) {
  auto w = hostWindow();
  auto b = browser("b1");
  struct Case {
    const char* message;
    const char* pin;
    const char* name;
  };
  // The rows run in order on one host, and each names the settings expected after it. A refused
  // value therefore shows as the previous one: "12345", "12a4" and the number 5678 all leave
  // "1234". A name is trimmed and a blank one is ignored, but an empty pin is accepted and clears
  // the pin.
  for (const auto& c : std::vector<Case>{
           {R"({"type":"config","pin":"1234"})", "1234", "Desk"},
           {R"({"type":"config","pin":"12345"})", "1234", "Desk"},
           {R"({"type":"config","pin":"12a4"})", "1234", "Desk"},
           {R"({"type":"config","pin":5678})", "1234", "Desk"},
           {R"({"type":"config","name":"  Study  "})", "1234", "Study"},
           {R"({"type":"config","name":"   "})", "1234", "Study"},
           {R"({"type":"config","pin":""})", "", "Study"},
       }) {
    handle(w, c.message);
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->cfg.Pin, c.pin) << c.message;
    EXPECT_EQ(h->cfg.Name, c.name) << c.message;
  }
  EXPECT_FALSE(b.conn->ofType("peers").empty()) << "a config change refreshes every peer list";
  // Only the host window may change settings.
  handle(b, R"({"type":"config","pin":"9999"})");
  // A browser must not be able to trust itself, as trusted devices have their offers accepted
  // without asking.
  handle(b, R"({"type":"trust","id":"b1","on":true})");
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->cfg.Pin, "");
  EXPECT_TRUE(h->cfg.Trusted.empty());
}

TEST_F(Signal, NameIsCutAndEmptyNameStillSendsPeers) {
  auto w = hostWindow();
  auto b = browser("b1");
  // 50 letters are sent and 40 kept.
  handle(b, json::Value(json::Object{{"type", "name"}, {"name", repeat("n", 50)}}));
  {
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->devices.at(b.token).Name, repeat("n", 40));
  }
  // Drops the peer lists sent so far, so that the count of one below belongs to the empty name
  // alone.
  b.conn->clear();
  handle(b, R"({"type":"name","name":""})");
  {
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->devices.at(b.token).Name, repeat("n", 40));
  }
  EXPECT_EQ(b.conn->ofType("peers").size(), 1u);
  // From the host window the same message renames the host itself, so the new name has to reach
  // the settings as well as the device.
  handle(w, R"({"type":"name","name":"Office"})");
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->cfg.Name, "Office");
  EXPECT_NE(storedSettings().find(R"("name":"Office")"), std::string::npos);
}

// ---- texts and clips ----

TEST_F(Signal, TextFromHostWindowIsSealedForTheTarget) {
  auto w = hostWindow();
  auto b = browser("b1");
  // The host window hands over plain text and the host does the sealing. The check mark needs more
  // than one byte in UTF-8, so the text must survive as bytes.
  sendTo(w, "b1", R"({"kind":"text","text":"hello ✓"})");
  auto got = b.conn->ofType("msg");
  ASSERT_EQ(got.size(), 1u);
  const json::Value& data = *got[0].find("data");
  EXPECT_EQ(data.find("text"), nullptr) << "no plain text on the wire";
  const json::Value* enc = data.find("enc");
  ASSERT_TRUE(enc && enc->isObject());
  // Opens with the browser's private key and the host's public key. The label now runs from host
  // to browser, the reverse of sealToHost.
  auto key = b.key->hk(h->E->Pub, "kx1.1 text " + hostId + ">b1");
  ASSERT_TRUE(key);
  auto text = crypto::openText(*key, json::jsString(enc->find("n")), json::jsString(enc->find("c")));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello ✓");
}

TEST_F(Signal, TextToAHostWindowTargetWithoutKeyIsRefused) {
  auto w = hostWindow();
  auto old = browser("o1", false);
  auto bad = browser("x1", false);
  {
    std::lock_guard lock(h->mu);
    // A key that is present but unusable takes another path than a missing one and has its own
    // message. The device "gone" is not registered at all and gets the same answer as one without
    // a key.
    h->devices.at(bad.token).Pub = repeat("A", 86) + "==";
  }
  struct Case {
    std::string target;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"o1", "That device has no encryption key (old version?). Text not sent."},
           {"gone", "That device has no encryption key (old version?). Text not sent."},
           {"x1", "That device has a bad encryption key. Text not sent."},
       }) {
    w.conn->clear();
    sendTo(w, c.target, R"({"kind":"text","text":"hi"})");
    auto errors = w.conn->ofType("error");
    ASSERT_EQ(errors.size(), 1u) << c.target;
    EXPECT_EQ(json::jsString(errors[0].find("message")), c.error);
  }
  EXPECT_TRUE(old.conn->ofType("msg").empty());
  EXPECT_TRUE(bad.conn->ofType("msg").empty());
}

TEST_F(Signal, TextAndClipToHostAreOpenedOrRefused) {
  auto w = hostWindow();
  auto b = browser("b1");
  // Sealed once and sent both as a text and as a clip, which works because both kinds use the same
  // key label.
  auto sealed = sealToHost(b, "for the PC");
  json::Value data = json::Value::object();
  data.set("kind", "text");
  data.set("enc", encToJson(sealed));
  sendTo(b, hostId, json::marshal(data));
  auto shown = w.conn->ofType("msg");
  ASSERT_EQ(shown.size(), 1u);
  // The window gets the opened text in place of the sealed one, and e2e tells it that the text
  // arrived encrypted.
  EXPECT_EQ(json::marshal(*shown[0].find("data")), R"({"kind":"text","text":"for the PC","e2e":true})");

  data.set("kind", "clip");
  sendTo(b, hostId, json::marshal(data));
  // A clip is taken in on the host's loop (it may be written into the clipboard).
  waitUntil([&] { return w.conn->ofType("msg").size() == 2; });
  shown = w.conn->ofType("msg");
  ASSERT_EQ(shown.size(), 2u);
  const json::Value& clip = *shown[1].find("data");
  EXPECT_EQ(json::jsString(clip.find("kind")), "clip");
  EXPECT_EQ(json::jsString(clip.find("text")), "for the PC");
  EXPECT_FALSE(json::truthy(clip.find("applied"))) << "no clipboard, no sharing: only shown";

  struct Case {
    std::string data;
    std::string error;
  };
  // Three ways to fail: a real nonce with a ciphertext that does not belong to it, no sealed part
  // at all, and a sealed part that is no object. In each the error goes back to the sender.
  for (const auto& c : std::vector<Case>{
           {R"({"kind":"text","enc":{"n":")" + sealed.n + R"(","c":"AAAAAAAAAAAAAAAAAAAAAAAA"}})",
            "The host could not decrypt that text"},
           {R"({"kind":"text","text":"plain"})", "The host could not decrypt that text"},
           {R"({"kind":"clip","enc":"x"})", "The host could not decrypt that clip"},
       }) {
    b.conn->clear();
    sendTo(b, hostId, c.data);
    auto errors = b.conn->ofType("error");
    ASSERT_EQ(errors.size(), 1u) << c.data;
    EXPECT_EQ(json::jsString(errors[0].find("message")), c.error);
  }
  std::lock_guard lock(h->mu);
  // One for each refused row; the text and the clip opened before them do not count.
  EXPECT_EQ(h->rejected, 3);
  EXPECT_EQ(w.conn->ofType("msg").size(), 2u) << "nothing unopened reaches the host window";
}

TEST_F(Signal, ClipFromHostWindowIsSealedForTheTargetOrRefused) {
  auto w = hostWindow();
  auto old = browser("b1");
  auto b = browser("b2");
  {
    std::lock_guard lock(h->mu);
    // Both browsers have a key, so only this list of abilities tells them apart. The first one is
    // refused for lacking "clip", not for lacking encryption.
    h->devices.at(b.token).Caps = {"e2e", "clip"};
  }
  sendTo(w, "b1", R"({"kind":"clip","text":"copy me"})");
  // Clips are handled on the host's loop, so the answer may come after sendTo has returned.
  waitUntil([&] { return !w.conn->ofType("error").empty(); });
  ASSERT_EQ(w.conn->ofType("error").size(), 1u);
  EXPECT_EQ(json::jsString(w.conn->ofType("error")[0].find("message")),
            "Phone b1 runs an older Tavrin without clipboard sharing");
  EXPECT_TRUE(old.conn->ofType("msg").empty()) << "a clip is never sent in the clear";

  sendTo(w, "b2", R"({"kind":"clip","text":"copy me"})");
  waitUntil([&] { return !b.conn->ofType("msg").empty(); });
  auto got = b.conn->ofType("msg");
  ASSERT_EQ(got.size(), 1u);
  const json::Value& data = *got[0].find("data");
  EXPECT_EQ(data.find("text"), nullptr) << "no plain text on the wire";
  // A clip is sealed under the same "text" label as a text, from host to browser.
  auto key = b.key->hk(h->E->Pub, "kx1.1 text " + hostId + ">b2");
  ASSERT_TRUE(key);
  const json::Value* enc = data.find("enc");
  ASSERT_TRUE(enc && enc->isObject());
  auto text = crypto::openText(*key, json::jsString(enc->find("n")), json::jsString(enc->find("c")));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "copy me");
}
