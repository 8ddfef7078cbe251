// Choosing the save folder and deciding, each time a folder is needed, whether the
// choice still works or the default folder has to stand in for it.
#include <filesystem>

#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "savedir/savedir.hpp"

namespace kx {

namespace {

std::string normalFolder(const std::string& folder) {
  std::string s = sys::utf8Path(sys::fsPath(folder).lexically_normal());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string activeDirL(Host& h);

// Tests the chosen folder again on the background pool, then applies the result (warning
// or recovery) under the mutex. One test at a time.
void retestSoonL(Host& h, const std::string& chosen) {
  if (h.sd.retesting) return;
  h.sd.retesting = true;
  inBackground(h, [chosen](Host& host) {
    host.sd.dirUsableCached(chosen, true);
    std::lock_guard lock(host.mu);
    host.sd.retesting = false;
    (void)activeDirL(host);
  });
}

// Whether the chosen folder works, from the last write test: the test is never run here,
// under the mutex, but in the background once its result is older than its memory, and
// the answer follows when it is done. Only a folder never tested before is tested at once
// (the host tests its chosen folder at start, and every new choice before taking the
// mutex, so that is for hosts set up some other way).
bool chosenUsableL(Host& h, const std::string& chosen) {
  const auto last = h.sd.lastTest(chosen);
  if (!last) return h.sd.dirUsableCached(chosen, false);
  if (nowMs() - last->at >= kUsableMemoryMs) retestSoonL(h, chosen);
  return last->ok;
}

// The chosen folder when it can be used now, else the default one. Sends the warning
// when the choice is lost and a fresh config once it is back, each once per change.
std::string activeDirL(Host& h) {
  const std::string& chosen = h.cfg.SaveDir;
  if (chosen.empty() || h.sd.ignore) return h.o.DownloadDir;
  const bool ok = nowMs() >= h.sd.broken && chosenUsableL(h, chosen);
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

namespace {

std::string absoluteFolder(const std::string& folder) {
  std::error_code ec;
  std::string absolute = sys::utf8Path(std::filesystem::absolute(sys::fsPath(folder), ec));
  return ec || absolute.empty() ? folder : absolute;
}

}  // namespace

void testSaveDirChoice(Host& h, const std::string& folder) {
  if (!folder.empty()) h.sd.dirUsableCached(absoluteFolder(folder), true);
}

void testChosenSaveDir(Host& h) {
  std::string chosen;
  {
    std::lock_guard lock(h.mu);
    if (h.sd.ignore) return;
    chosen = h.cfg.SaveDir;
  }
  if (!chosen.empty()) h.sd.dirUsableCached(chosen, false);
}

std::string setSaveDir(Host& h, const std::string& folder) {
  if (folder.empty()) return "no folder";
  const std::string absolute = absoluteFolder(folder);
  // A test made just before (testSaveDirChoice, without the mutex) is used as it stands.
  if (!h.sd.dirUsableCached(absolute, false))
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
