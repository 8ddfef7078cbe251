// This host as a device of another app's host: joining it for a token (with its PIN when
// it asks for one), and calls that carry the token, joining afresh when the app no longer
// knows it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "apps/app_client.hpp"

namespace kx {

class Host;

inline constexpr std::string_view kPinErr = "PIN needed";
inline constexpr std::string_view kOldAppErr = "the other app is an old Tavrin without encryption: update it";
inline constexpr std::chrono::milliseconds kJoinTimeout{30000};
// A call refused with 401 joins afresh at most this many times.
inline constexpr int kRejoins = 3;

// A token for the live app `appId`: the stored one when no PIN is given (when another
// request's join for the app is on its way, the token that join brings), else a join of its
// "/api/join" with this host's id, name, kind, key, port, "app" 1 and the PIN. Errors: the
// transport error unchanged, kPinErr on 403, "join failed <status>" on another status but
// 200, kOldAppErr when the app has no key after the join, "no such app" when it is not
// live, "the other app answered with another key" when the join names a key other than
// the one the app is known by (nothing is stored then).
boost::asio::awaitable<std::expected<std::string, std::string>> appJoin(Host& h, std::string appId, std::string pin);

// Forgets the token held for an app. Host mutex held.
void forgetTokenL(Host& h, const std::string& appId);
// Forgets the token held for an app only while it is still `refused`, the one the app
// turned down. Requests run side by side: one that was refused an older token must not
// drop the newer one another request has just joined for, or every join would undo the
// one before it (the app keeps only the newest join of an id). Host mutex held.
void forgetRefusedTokenL(Host& h, const std::string& appId, const std::string& refused);

// A request to the app's current URL + `path` carrying its token ("X-KX-Token"). A 401
// answer means the app no longer knows the token: it is forgotten and the call made again
// after a fresh join, at most kRejoins times; the last 401 is then the reply. `pin` is
// used for the joins (the app's own PIN when empty). A body goes as `contentType`; its
// storage is handed back through `bodyBack` when given (see req).
boost::asio::awaitable<std::expected<Reply, std::string>> tokenReq(
    Host& h, std::string appId, std::string pin, std::string method, std::string path, std::optional<std::string> body,
    std::chrono::milliseconds timeout, std::string contentType = "application/json", std::string* bodyBack = nullptr);

}  // namespace kx
