// Fuzzes the WebSocket messages of a real host: a device opens "/ws", sends the input's
// messages through the host's read loop and message handler, and goes away; another
// browser and the host window stay connected and hear what the host sends them.
//
// An input is text, so that seeds can be written by hand: line 1 names the sender
// ("visitor" or "window"), every further line is one message. "$visitorId", "$otherId"
// and "$hostId" stand for the ids, "$pub" for a valid public key, "$tid" for a transfer id
// a message named earlier.
//
// What must hold:
// - every message the host writes is a JSON object;
// - no device hears a token but its own, nor the host's private key, unless this input
//   sent it (a device whose token an input sent joins afresh afterwards; the key, which
//   cannot change, is no longer looked for once sent);
// - a message relayed to the other browser names its true sender: the sending browser
//   or the host, never a device that sent nothing (such as the other browser itself).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/identity.hpp"
#include "fuzz/host_harness.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

using namespace kx;
using namespace kx::fuzz;

namespace {

struct Listening {
  Joined who;
  std::unique_ptr<Connected> conn;
};

struct Cast {
  Joined visitor;
  Listening other, window;
  std::string pub = crypto::newIdentity("").identity->Pub;
  std::string tid = "t0";
};

// Closes a listener's connection. Its exchange is kept until the host's handler of it has
// ended: that may still be unwinding on another thread.
void retire(std::unique_ptr<Connected> conn) {
  static std::vector<std::unique_ptr<Connected>> closing;
  std::erase_if(closing, [](const auto& c) { return c->ended->load(); });
  if (!conn) return;
  conn->ws->close();
  closing.push_back(std::move(conn));
}

// Joins (again) and connects (again) whoever the host has forgotten or cut off.
void keep(Listening& l, bool window) {
  if (l.who.token.empty() || !joinedNow(l.who.token)) {
    retire(std::move(l.conn));
    l.who = window ? joinWindow() : joinBrowser("other");
  }
  if (!l.conn || *l.conn->ended) {
    retire(std::move(l.conn));
    l.conn = connect(l.who);
  }
}

Cast& cast() {
  static Cast c;
  if (c.visitor.token.empty() || !joinedNow(c.visitor.token)) c.visitor = joinBrowser("visitor");
  keep(c.other, false);
  keep(c.window, true);
  return c;
}

std::string expand(std::string s, const Cast& c) {
  replaceAll(s, "$visitorId", c.visitor.id);
  replaceAll(s, "$otherId", c.other.who.id);
  replaceAll(s, "$hostId", host().cfg.ID);
  replaceAll(s, "$pub", c.pub);
  replaceAll(s, "$tid", c.tid);
  return s;
}

// Checks what `listener` heard; `sender` is the id of this input's sender, `sent` what it
// sent (a secret it sent itself may come back: the fuzzer learns them from comparisons).
void check(const Listening& listener, const std::vector<std::string>& secrets, const std::string& sent,
           const std::string& sender, const std::string& hostId, Cast& c) {
  for (const std::string& m : listener.conn->ws->takeWritten()) {
    auto v = json::parse(m);
    if (!v || !v->isObject()) broken("the host wrote a message that is not a JSON object: " + m.substr(0, 200));
    for (const std::string* s : {&secrets[0], &secrets[1], &secrets[2], &secrets[3]}) {
      if (!s->empty() && *s != listener.who.token && m.find(*s) != std::string::npos &&
          sent.find(*s) == std::string::npos)
        broken("a device heard a secret that is not its own: " + m.substr(0, 200));
    }
    std::string tid = json::jsString(v->find("tid"));
    if (const json::Value* data = v->find("data"); data && data->isObject() && tid.empty())
      tid = json::jsString(data->find("tid"));
    if (!tid.empty() && tid.size() <= 64) c.tid = tid;
    if (&listener != &c.other || json::jsString(v->find("type")) != "msg") continue;
    std::string from = json::jsString(v->find("from"));
    if (from != sender && from != hostId && from != c.visitor.id)
      broken("the other browser heard a message from \"" + from + "\", which sent nothing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
  Cast& c = cast();
  std::string_view text(reinterpret_cast<const char*>(data), len);
  std::size_t end = text.find('\n');
  const bool fromWindow = text.substr(0, end) == "window";
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

  std::string hostId;
  {
    std::lock_guard lock(host().mu);
    hostId = host().cfg.ID;
  }
  // The host's key cannot change as a token can: once an input has sent it (the fuzzer
  // learns it as it learns tokens), it is no longer looked for.
  static bool keySent = false;
  const std::string key = keySent ? std::string() : privateKey();
  const Joined sender = fromWindow ? c.window.who : c.visitor;
  // Heard before this input: whatever a sender of an earlier input caused.
  (void)c.other.conn->ws->takeWritten();
  (void)c.window.conn->ws->takeWritten();

  auto ws = std::make_shared<MemoryWs>(hostExecutor());
  int messages = 0;
  std::string sent;
  while (!text.empty() && messages < 64) {
    end = text.find('\n');
    std::string m = expand(std::string(text.substr(0, end)), c);
    sent += m + '\n';
    ws->push(std::move(m));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++messages;
  }
  ws->close();  // the read loop ends once it has read them all
  MemoryExchange ex(requestOf("GET", "/ws?t=" + sender.token, {}, fromWindow ? "127.0.0.1" : "10.213.0.7"), "");
  ex.upgradeTo = ws;
  serve(ex);

  const std::vector<std::string> secrets = {c.visitor.token, c.other.who.token, c.window.who.token, key};
  // The sender of this input: its own connection, then the two that stayed open.
  for (const std::string& m : ws->takeWritten()) {
    auto v = json::parse(m);
    if (!v || !v->isObject()) broken("the host wrote a message that is not a JSON object: " + m.substr(0, 200));
    for (const std::string& s : secrets)
      if (!s.empty() && s != sender.token && m.find(s) != std::string::npos && sent.find(s) == std::string::npos)
        broken("the sender heard a secret that is not its own: " + m.substr(0, 200));
  }
  check(c.other, secrets, sent, fromWindow ? hostId : c.visitor.id, hostId, c);
  check(c.window, secrets, sent, fromWindow ? hostId : c.visitor.id, hostId, c);

  // A token the input sent (the fuzzer learns them from comparisons) may now be anywhere the
  // host keeps text: a device's name, say. Its owner joins afresh, under a new secret.
  for (std::string* token : {&c.visitor.token, &c.other.who.token, &c.window.who.token})
    if (!token->empty() && sent.find(*token) != std::string::npos) token->clear();
  if (!key.empty() && sent.find(key) != std::string::npos) keySent = true;
  return 0;
}
