// This PC's clipboard, as plain text. The host shares what is copied here with the devices
// around it and writes clips that arrive into it.
//
// Both operations may block (they may run a program or touch the disk): call them off the
// I/O threads and never with the host mutex held.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace kx::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The text on the clipboard now ("" when it holds no text). The error is a short
  // sentence for the log ("clipboard busy", the tool's failure, ...).
  virtual std::expected<std::string, std::string> Read() = 0;

  // Puts `text` on the clipboard.
  virtual std::expected<void, std::string> Write(const std::string& text) = 0;
};

// The clipboard the options ask for: a file standing for it (`clipFile`, for tests), none
// (`noClipboard`), or else this desktop's own clipboard when the session has one and a
// tool to reach it is installed; none otherwise.
std::shared_ptr<Clipboard> makeClipboard(const std::string& clipFile, bool noClipboard);

}  // namespace kx::platform
