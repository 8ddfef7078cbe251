// The dashboard files compiled into the program (generated at build time).
#pragma once

#include <span>
#include <string_view>

namespace kx::www {

struct EmbeddedFile {
  std::string_view name;  // path relative to the dashboard root, "index.html", "img/x.svg"
  std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();

}  // namespace kx::www
