// The devices that the request fuzz targets speak as: two joined browsers and the host
// window, kept joined across inputs, and the placeholders an input names them by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/host_harness.hpp"
#include "host/json/json.hpp"

namespace kx::fuzz {

struct RequestCast {
  Joined visitor, other, window;
  std::string pub;                // a valid public key
  std::vector<std::string> tids;  // the newest few transfer ids named in replies
  bool keySent = false;           // an input sent the host's private key (learnt as tokens are)
};

// The cast, joined again wherever a request made the host forget one of them.
RequestCast& requestCast();

// `s` with "$visitor", "$other" and "$window" as their tokens, "$visitorId", "$otherId"
// and "$hostId" as the ids, "$tid" as the newest transfer id a reply named, "$pub" as a
// valid public key and "$hostKey" as the host key.
std::string expand(std::string s, const RequestCast& c);

// Keeps the transfer id a JSON reply names, for "$tid".
void rememberTid(RequestCast& c, const json::Value& reply);

// The secrets no reply may carry unless its request did: the cast's tokens and the host's
// private key (until an input has sent it).
std::vector<std::string> requestSecrets(const RequestCast& c);

// After a request whose text (`sent`, with the placeholders filled in) named a token of the
// cast other than as the request's own token (after "X-KX-Token: ", or as the query's "t"):
// the fuzzer learns tokens from comparisons, and one sent as data may now be anywhere the
// host keeps text, a device's name say. Its owner joins afresh, under a new secret. The
// host's key cannot change: once sent, it is no longer looked for.
void forgetExposedTokens(RequestCast& c, std::string_view sent);

}  // namespace kx::fuzz
