/*
 * Looks up dashboard files by name behind one interface, either in the table embedded in the
 * program, whose data is copied out, or in a folder that is read from disk on each call.
 */
#include "host/webfs.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.hpp"
#include "www/embedded.hpp"

namespace kx {

namespace {

class BuiltinWebFS final : public WebFiles {
 public:
  std::optional<std::string> read(std::string_view name) const override {
    for (const auto& f : www::embeddedFiles())
      if (f.name == name) return std::string(f.data);
    return std::nullopt;
  }
};

class FolderWebFS final : public WebFiles {
 public:
  explicit FolderWebFS(std::string root) : root_(std::move(root)) {}
  // `name` is already cleaned by the caller (no "..", no leading "/").
  std::optional<std::string> read(std::string_view name) const override {
    const std::filesystem::path path = sys::fsPath(root_ + "/" + std::string(name));
    std::error_code ec;
    // A folder or a missing name gives nullopt here, and passing `ec` keeps a failed lookup from
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    // An empty file sets only the fail state of `out`, so the result is "" and not nullopt.
    out << in.rdbuf();
    return std::move(out).str();
  }

 private:
  std::string root_;
};

}  // namespace

std::shared_ptr<const WebFiles> builtinWebFS() { return std::make_shared<BuiltinWebFS>(); }
std::shared_ptr<const WebFiles> folderWebFS(std::string root) { return std::make_shared<FolderWebFS>(std::move(root)); }

}  // namespace kx
