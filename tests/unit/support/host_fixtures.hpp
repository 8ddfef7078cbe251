// Small fixtures shared by the unit tests that run a real Host: a temporary folder that
// removes itself, and a WebSocket connection that keeps every message queued on it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/dev.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

namespace kx::testkit {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

class FakeConn : public Conn {
 public:
  bool enqueue(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mu_);
    if (auto v = json::parse(*message)) got_.push_back(std::move(*v));
    return true;
  }
  void close() override {}

  // The messages of one "type", oldest first.
  std::vector<json::Value> ofType(std::string_view type) {
    std::lock_guard lock(mu_);
    std::vector<json::Value> out;
    for (const auto& m : got_)
      if (json::jsString(m.find("type")) == type) out.push_back(m);
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    got_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<json::Value> got_;
};

}  // namespace kx::testkit
