// Choosing the save folder and deciding, each time a folder is needed, whether the
// choice still works or the default folder has to stand in for it.
#include <filesystem>

#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/util/random_id.hpp"
#include "savedir/savedir.hpp"

namespace kx {

namespace {

std::string normalFolder(const std::string& folder) {
  std::string s = std::filesystem::path(folder).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The chosen folder when it can be used now, else the default one. Sends the warning
// when the choice is lost and a fresh config once it is back, each once per change.
std::string activeDirL(Host& h) {
  const std::string& chosen = h.cfg.SaveDir;
  if (chosen.empty() || h.sd.ignore) return h.o.DownloadDir;
  const bool ok = nowMs() >= h.sd.broken && h.sd.dirUsableCached(chosen, false);
  if (ok) {
    if (!h.sd.warn.empty()) {
      h.sd.warn.clear();
      h.sendHost(h.hostConfig());
    }
    return chosen;
  }
  if (h.sd.warn.empty()) {
    // Set before anything is sent: hostConfig asks for the folder in use again, and the
    // warning being set is what keeps that from warning a second time.
    h.sd.warn = saveDirWarning(chosen, h.o.DownloadDir);
    h.log("save folder unavailable", chosen);
    json::Value error = json::Value::object();
    error.set("type", "error");
    error.set("message", h.sd.warn);
    h.sendHost(error);
    h.sendHost(h.hostConfig());
    if (h.o.OnSaveDirLost) {
      inBackground([cb = h.o.OnSaveDirLost, lost = chosen, fallback = h.o.DownloadDir] { cb(lost, fallback); });
    }
  }
  return h.o.DownloadDir;
}

}  // namespace

bool sameFolder(const std::string& a, const std::string& b) { return normalFolder(a) == normalFolder(b); }

std::string saveDirWarning(const std::string& chosen, const std::string& fallback) {
  return "The folder \"" + chosen + "\" is not available (removed, or not writable). Received files are saved to " +
         fallback + " instead.";
}

std::string Host::activeDir() { return activeDirL(*this); }

json::Value Host::saveDirInfo() {
  const std::string path = activeDir();  // first: it may set or clear the warning
  json::Value v = json::Value::object();
  v.set("label", path);
  v.set("path", path);
  v.set("custom", !sameFolder(path, o.DownloadDir));
  v.set("chosen", cfg.SaveDir);
  v.set("defaultLabel", o.DownloadDir);
  v.set("warn", sd.warn);
  v.set("canBrowse", static_cast<bool>(o.PickFolder));
  v.set("override", sd.ignore && !cfg.SaveDir.empty());
  return v;
}

std::string setSaveDir(Host& h, const std::string& folder) {
  if (folder.empty()) return "no folder";
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(folder, ec).string();
  if (ec || absolute.empty()) absolute = folder;
  if (!h.sd.dirUsableCached(absolute, true))
    return "Tavrin cannot write to \"" + absolute + "\". Pick another folder.";
  h.cfg.SaveDir = absolute;
  h.sd.warn.clear();
  h.sd.broken = 0;
  h.sd.ignore = false;  // a choice made now wins over the dir option
  h.saveCfg();
  h.log("save folder", absolute);
  h.sendHost(h.hostConfig());
  return {};
}

void resetSaveDir(Host& h) {
  h.cfg.SaveDir.clear();
  h.sd.warn.clear();
  h.sd.broken = 0;
  h.saveCfg();
  h.sendHost(h.hostConfig());
}

std::string SaveDir(Host& h) {
  std::lock_guard lock(h.mu);
  return h.activeDir();
}

}  // namespace kx
