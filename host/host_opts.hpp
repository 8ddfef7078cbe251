// What the entry hands to a new host; copied into it and never changed afterwards.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/json/json.hpp"
#include "host/webfs.hpp"
#include "platform/clipboard.hpp"

namespace kx {

struct HostOpts {
  int Port = 0;  // 0 means 53530
  std::shared_ptr<const WebFiles> WebFS;
  std::string DataDir;
  std::string DownloadDir;
  bool DirFlag = false;
  // Native folder picker: start folder → chosen folder; an empty result means cancelled.
  std::function<std::expected<std::string, std::string>(const std::string&)> PickFolder;
  std::function<void(const std::string& lost, const std::string& fallback)> OnSaveDirLost;
  std::string Name;
  std::string HostKey;
  std::string Kind;  // empty means "windows"
  bool AcceptAll = false;
  bool Discovery = true;
  int DiscoPort = 0;  // 0 means 53531
  std::string Bind;   // empty means "0.0.0.0"
  bool SweepLoopback = false;
  bool NoBundle = false;
  bool Reconnect = true;
  int WatchMs = 0;  // 0 means 3000
  bool Native = true;
  // Opens a file, folder or URL in the desktop's default application; unset when this PC
  // has no way to (the bridge then answers with an error).
  std::function<std::expected<void, std::string>(const std::string&)> ShellOpen;
  // Native file picker for the host window: mode ("files", "media" or "folder") → the
  // picked paths, none when cancelled. Blocks while the dialog is open. May be unset.
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string&)> PickFiles;
  std::function<void(const std::string&)> Log;  // one log line; may be unset
  // What to tell the user when a firewall on this PC keeps phones from reaching the port:
  // a sentence with the command that opens it; empty when nothing is known to be in the way.
  std::string FirewallHint;
  // An offer to the host waits for the user; the flag tells whether a host window was connected.
  std::function<void(const json::Value& offer, bool hostWindowConnected)> OnOffer;
  std::function<void(const json::Value& offer)> OnReceived;
  // This PC's clipboard; none when the host may not or cannot reach one.
  std::shared_ptr<platform::Clipboard> Clip;
};

}  // namespace kx
