// Walking picked files and folders. Plain std::filesystem plus the system's identity of
// folders (std::filesystem has no portable inode).
#include "transfer/local.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/file.hpp"

namespace kx {

namespace fs = std::filesystem;

namespace {

// `list` refers to the caller's vector, so files found before an error stay in it.
struct Walk {
  const fs::path base;
  std::vector<LocalFile>& list;
  std::set<sys::FileIdentity> seen;  // folders entered, so a link loop ends
};

std::string relOf(const fs::path& path, const fs::path& base) {
  // Works on the text of the paths alone: /home/a/pics/x.jpg against /home/a gives "pics/x.jpg".
  std::string rel = sys::utf8Path(path.lexically_relative(base));
  if (rel.empty() || rel == ".") rel = sys::utf8Path(path.filename());
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

std::string failure(std::string_view op, const fs::path& path, const std::error_code& ec) {
  std::string m(op);
  m.append(" ").append(sys::utf8Path(path)).append(": ").append(ec.message());
  return m;
}

// `top` is the picked item itself: only its own errors are reported.
std::expected<void, std::string> walkOne(Walk& w, const fs::path& path, bool top) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // The status call follows links, so a link to nothing ends here too. `ec` may be clear when the
  // item is merely absent, so a reason is supplied for the message.
  if (ec || !fs::exists(st)) {
    if (!top) return {};
    return std::unexpected(failure("stat", path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  if (fs::is_regular_file(st)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
      if (!top) return {};
      return std::unexpected(failure("stat", path, ec));
    }
    LocalFile f;
    f.Path = sys::utf8Path(path);
    f.Name = sys::utf8Path(path.filename());
    f.Size = static_cast<std::int64_t>(size);
    f.Rel = relOf(path, w.base);
    w.list.push_back(std::move(f));
    return {};
  }
  if (!fs::is_directory(st)) return {};
  const auto id = sys::identityOf(sys::utf8Path(path));
  // A folder met a second time is no error; it just adds nothing.
  if (!id || !w.seen.insert(*id).second) return {};

  fs::directory_iterator it(path, ec);
  if (ec) {
    if (!top) return {};
    return std::unexpected(failure("open", path, ec));
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(sys::utf8Path(it->path().filename()));
    if (ec) break;
  }
  // A listing that breaks off fails the walk only for the picked folder. Deeper down, the names
  // read so far are still walked.
  if (ec && top) return std::unexpected(failure("open", path, ec));
  // Directory order is unspecified, so sorting makes the list repeatable. The comparison is by
  // bytes: "B" comes before "a".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) (void)walkOne(w, path / sys::fsPath(name), false);
  return {};
}

}  // namespace

std::optional<std::string> absolutePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(sys::fsPath(path), ec);
  if (ec) return std::nullopt;
  // "/home/a/../b/" becomes "/home/b/" here, and the loop below cuts it to "/home/b". A lone "/"
  // is kept.
  abs = abs.lexically_normal();
  std::string s = sys::utf8Path(abs);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::expected<void, std::string> walkLocal(const std::string& path, const std::string& base,
                                           std::vector<LocalFile>& list) {
  // The set of visited folders starts empty on each call, so a folder picked twice in separate
  // calls is listed twice.
  Walk w{sys::fsPath(base), list, {}};
  return walkOne(w, sys::fsPath(path), true);
}

}  // namespace kx
