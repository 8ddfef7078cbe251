// Walking picked files and folders. Plain std::filesystem plus stat(2) for the identity
// of folders (std::filesystem has no portable inode).
#include "transfer/local.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace kx {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct Walk {
  const fs::path base;
  std::vector<LocalFile>& list;
  std::set<FolderId> seen;  // folders entered, so a link loop ends
};

std::string relOf(const fs::path& path, const fs::path& base) {
  std::string rel = path.lexically_relative(base).generic_string();
  if (rel.empty() || rel == ".") rel = path.filename().string();
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

std::string failure(std::string_view op, const fs::path& path, const std::error_code& ec) {
  std::string m(op);
  m.append(" ").append(path.string()).append(": ").append(ec.message());
  return m;
}

// `top` is the picked item itself: only its own errors are reported.
std::expected<void, std::string> walkOne(Walk& w, const fs::path& path, bool top) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (!top) return {};
    return std::unexpected(failure("stat", path, std::error_code(errno, std::generic_category())));
  }
  if (S_ISREG(st.st_mode)) {
    LocalFile f;
    f.Path = path.string();
    f.Name = path.filename().string();
    f.Size = static_cast<std::int64_t>(st.st_size);
    f.Rel = relOf(path, w.base);
    w.list.push_back(std::move(f));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};
  if (!w.seen.insert({st.st_dev, st.st_ino}).second) return {};

  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    if (!top) return {};
    return std::unexpected(failure("open", path, ec));
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
    if (ec) break;
  }
  if (ec && top) return std::unexpected(failure("open", path, ec));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) (void)walkOne(w, path / name, false);
  return {};
}

}  // namespace

std::optional<std::string> absolutePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  abs = abs.lexically_normal();
  std::string s = abs.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::expected<void, std::string> walkLocal(const std::string& path, const std::string& base,
                                           std::vector<LocalFile>& list) {
  Walk w{fs::path(base), list, {}};
  return walkOne(w, fs::path(path), true);
}

}  // namespace kx
