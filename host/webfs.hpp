// The dashboard files served to browsers: the copy built into the program, or a folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class WebFiles {
 public:
  virtual ~WebFiles() = default;
  // The contents of a file by its cleaned name ("index.html", "img/a.svg"); nullopt
  // when there is no such file.
  virtual std::optional<std::string> read(std::string_view name) const = 0;
};

std::shared_ptr<const WebFiles> builtinWebFS();
std::shared_ptr<const WebFiles> folderWebFS(std::string root);

}  // namespace kx
