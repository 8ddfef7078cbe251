// Places where the host meets subsystems that are built later. Each answers as the host
// does while that subsystem is absent; its own work replaces the body here.
#include "host/host.hpp"

namespace kx {

std::string Host::activeDir() const {
  // Until a save folder can be chosen, received files go to the default folder.
  return o.DownloadDir;
}

json::Value Host::saveDirInfo() const {
  json::Value v = json::Value::object();
  v.set("label", activeDir());
  v.set("path", activeDir());
  v.set("custom", false);
  v.set("chosen", cfg.SaveDir);
  v.set("defaultLabel", o.DownloadDir);
  v.set("warn", "");
  v.set("canBrowse", false);
  v.set("override", saveDirIgnored);
  return v;
}

json::Value Host::roomInfoL() const { return json::Value(); }

json::Value Host::queueOfflineL() const { return json::Value::array(); }

void Host::queueHookL(const json::Value&) {}

}  // namespace kx
