#include "host/settings_file.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/util/random_id.hpp"
#include "platform/file.hpp"

namespace kx {

namespace {

std::string failure(std::string_view what, const std::string& path, std::error_code ec) {
  return std::string(what) + " " + path + ": " + ec.message();
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::expected<void, std::string> replaceFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  // Only this user may read it: the settings hold the host key and the devices' tokens.
  auto file = sys::File::open(tmp, sys::OpenMode::truncate, sys::Visibility::owner);
  if (!file) return std::unexpected(failure("create", tmp, file.error()));
  std::error_code ec = file->write(data);
  if (!ec) ec = file->flush();
  if (const std::error_code closed = file->close(); !ec) ec = closed;
  std::string what = ec ? "write" : "";
  if (!ec) {
    ec = sys::renameReplacing(tmp, path);
    if (ec) what = "rename";
  }
  if (ec) {
    (void)sys::removeFile(tmp);
    return std::unexpected(failure(what, what == "rename" ? path : tmp, ec));
  }
  // The rename survives a power cut once its folder is flushed. A folder that cannot be
  // flushed has had the rename all the same, so that is not a failure.
  (void)sys::syncFolder(sys::parentOf(path));
  return {};
}

LoadedCfg loadCfgKeepingDamaged(const std::string& path) {
  LoadedCfg out;
  std::ifstream in(sys::fsPath(path), std::ios::binary);
  std::string text;
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(sys::fsPath(path), ec) && !ec) return out;  // a first start
    out.problem = "cannot be read";
  } else {
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) out.problem = "cannot be read";
    text = all.str();
  }
  if (out.problem.empty()) {
    if (blank(text)) return out;  // nothing in it to keep
    bool complete = false;
    json::Value v = json::parsePartial(text, &complete);
    out.cfg = cfgFromJson(v);
    if (complete && v.isObject()) return out;
    out.problem = complete ? "not a JSON object" : "not valid JSON";
  }
  const std::string aside = path + ".bad-" + std::to_string(nowMs());
  if (!sys::renameReplacing(path, aside)) {
    out.setAside = aside;
    (void)sys::syncFolder(sys::parentOf(path));
  }
  return out;
}

}  // namespace kx
