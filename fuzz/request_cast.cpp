/*
 * Keeps one cast for the whole process and turns an input's placeholders into its current tokens
 * and ids. For each input, requestCast() comes first, then expand(); rememberTid() feeds later
 * "$tid"s, and forgetExposedTokens() comes last, since the tokens it clears are what makes the
 * next requestCast() join those devices again.
 */
#include "fuzz/request_cast.hpp"

#include <mutex>

#include "crypto/identity.hpp"
#include "host/json/coerce.hpp"

namespace kx::fuzz {

RequestCast& requestCast() {
  static RequestCast c{.pub = crypto::newIdentity("").identity->Pub};
  if (c.visitor.token.empty() || !joinedNow(c.visitor.token)) c.visitor = joinBrowser("visitor");
  if (c.other.token.empty() || !joinedNow(c.other.token)) c.other = joinBrowser("other");
  if (c.window.token.empty() || !joinedNow(c.window.token)) c.window = joinWindow();
  return c;
}

std::string expand(std::string s, const RequestCast& c) {
  std::string hostId;
  {
    std::lock_guard lock(host().mu);
    hostId = host().cfg.ID;
  }
  // Longer names first: "$visitor" is the start of "$visitorId".
  replaceAll(s, "$visitorId", c.visitor.id);
  replaceAll(s, "$otherId", c.other.id);
  replaceAll(s, "$hostId", hostId);
  replaceAll(s, "$hostKey", hostKey());
  replaceAll(s, "$visitor", c.visitor.token);
  replaceAll(s, "$other", c.other.token);
  replaceAll(s, "$window", c.window.token);
  // Before any reply has named a transfer, "t0" stands in, so the placeholder is still filled.
  replaceAll(s, "$tid", c.tids.empty() ? std::string("t0") : c.tids.back());
  replaceAll(s, "$pub", c.pub);
  return s;
}

void rememberTid(RequestCast& c, const json::Value& reply) {
  std::string tid = json::jsString(reply.find("tid"));
  if (tid.empty() || tid.size() > 64) return;
  // With eight held, the oldest goes before the new one is added, so expand() finds the newest at
  // the back.
  if (c.tids.size() >= 8) c.tids.erase(c.tids.begin());
  c.tids.push_back(std::move(tid));
}

std::vector<std::string> requestSecrets(const RequestCast& c) {
  // Take this list before forgetExposedTokens(): a cleared token is an empty string, which is
  // found in every text.
  std::vector<std::string> secrets{c.visitor.token, c.other.token, c.window.token};
  if (!c.keySent) secrets.push_back(privateKey());
  return secrets;
}

namespace {

// Whether `token` occurs in `sent` other than as a request's own token.
bool exposed(std::string_view sent, const std::string& token) {
  // Every occurrence is looked at, as one in the token's proper place does not excuse another:
  // "?t=T" alone is fine, "?t=T" with T in the body too is exposed.
  for (std::size_t at = sent.find(token); at != std::string_view::npos; at = sent.find(token, at + 1)) {
    const std::string_view before = sent.substr(0, at);
    if (!before.ends_with("X-KX-Token: ") && !before.ends_with("?t=") && !before.ends_with("&t=")) return true;
  }
  return false;
}

}  // namespace

void forgetExposedTokens(RequestCast& c, std::string_view sent) {
  for (Joined* j : {&c.visitor, &c.other, &c.window})
    if (!j->token.empty() && exposed(sent, j->token)) j->token.clear();
  if (sent.find(privateKey()) != std::string_view::npos) c.keySent = true;
}

}  // namespace kx::fuzz
