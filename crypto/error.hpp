// The error value that crypto, bundle and their callers pass back beside results.
//
// `message` is the text callers show or compare ("bad public key", "extra data", ...).
// `code` is set only when the failure came from the operating system (opening or
// writing a file), so a receiver can tell a storage failure from bad data.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace kx {

struct Error {
  std::string message;
  std::error_code code;

  Error() = default;
  explicit Error(std::string msg, std::error_code ec = {}) : message(std::move(msg)), code(ec) {}

  // An operating-system failure of `op` on `path`, worded like "open /x/y: No such file".
  static Error sys(std::string_view op, std::string_view path, std::error_code ec) {
    std::string m;
    m.append(op).append(" ").append(path).append(": ").append(ec.message());
    return Error(std::move(m), ec);
  }

  bool isSystem() const { return static_cast<bool>(code); }
  bool operator==(const Error& o) const { return message == o.message && code == o.code; }
};

// Success or an Error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }

}  // namespace kx
