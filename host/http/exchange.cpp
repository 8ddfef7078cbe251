/*
 * Parses a raw request target into a decoded path and query pairs, looks up parameters and
 * headers, and collects or discards bodies. Targets are split before they are decoded, so an
 * escaped ? or & stays data. The body readers loop over the virtual readSome and bodyDone, and
 * readAll charges HeldBytes before its string grows.
 */
#include "host/http/exchange.hpp"

#include "host/http/held_bytes.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kx::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, hence the casts for bytes
           // above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Request::setTarget(std::string raw) {
  target = std::move(raw);
  std::string_view t = target;
  auto q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  // An absolute-form target ("http://host/path") carries its path after the authority.
  if (rawPath.starts_with("http://") || rawPath.starts_with("https://")) {
    auto slash = rawPath.find('/', rawPath.find("//") + 2);
    rawPath = slash == std::string_view::npos ? std::string_view("/") : rawPath.substr(slash);
  }
  // A bad escape does not fail the request: the path then stays as sent. A '+' is kept in paths.
  path = unescape(rawPath, false).value_or(std::string(rawPath));
  query.clear();
  if (q != std::string_view::npos) query = parseQuery(t.substr(q + 1));
}

const std::string* Request::queryFirst(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return &v;
  return nullptr;
}

std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool Request::fromLoopback() const {
  std::string_view a = remoteAddr;
  if (a.starts_with("::ffff:")) a.remove_prefix(7);
  return a.starts_with("127.") || a == "::1";
}

// A read error ends the loop just as the end of the body does, and is not reported.
boost::asio::awaitable<void> Exchange::drain() {
  std::array<char, std::size_t{16} * 1024> scratch;  // small: a connection may wait here for a long time
  while (!bodyDone()) {
    auto n = co_await readSome(scratch);
    if (!n || *n == 0) break;
  }
}

boost::asio::awaitable<std::expected<std::string, std::string>> Exchange::readAll(std::size_t limit) {
  const auto& declared = request().contentLength;
  if (declared && *declared > limit) {
    leaveBodyUnread();
    co_return std::unexpected(std::string("too big"));
  }
  // The body is read straight into its string, which grows as bytes arrive: a body that is
  // announced but never sent costs next to nothing, and one past `limit` is noticed after
  // at most one byte more.
  constexpr std::size_t kFirstRoom = std::size_t{4} * 1024;
  std::string body;
  HeldBytes held;
  while (!bodyDone()) {
    const std::size_t at = body.size();
    // Grows by half, at least 4096, but never beyond limit + 1. With limit 10000 and full reads
    // the sizes are 4096, 8192 and 10001; that last extra byte reveals a body that is too long.
    const std::size_t room = std::min(std::max(kFirstRoom, at / 2), limit + 1 - at);
    if (!held.hold(at + room)) {
      leaveBodyUnread();
      co_return std::unexpected(std::string("busy"));
    }
    body.reserve(at + room);  // exactly: resize alone may double what the body holds
    body.resize(at + room);
    auto n = co_await readSome(std::span<char>(body.data() + at, room));
    if (!n) co_return std::unexpected(n.error());
    // Cuts off the part of the room that readSome did not fill, so size() is again the count of
    // bytes received.
    body.resize(at + *n);
    if (*n == 0) break;
    if (body.size() > limit) {
      leaveBodyUnread();
      co_return std::unexpected(std::string("too big"));
    }
  }
  heldLarge_ = body.size() >= HeldBytes::kLarge;
  co_return body;
}

std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two digits must follow: "%4" has size 2, so 0 + 2 >= 2 fails it.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Pairs parseQuery(std::string_view raw) {
  Pairs out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    // Advances before the checks below, so a skipped part cannot be looked at again.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // "a=1;b=2&c=3" yields only c, since a part holding a raw ';' is dropped whole.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    // Only the first '=' separates: "a=b=c" gives "b=c" as the value.
    auto eq = part.find('=');
    auto key = unescape(part.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (key && value) out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace kx::http
