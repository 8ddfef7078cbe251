#include "host/webfs.hpp"

#include <sys/stat.h>
#include <fstream>
#include <sstream>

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
    std::string path = root_ + "/" + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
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
