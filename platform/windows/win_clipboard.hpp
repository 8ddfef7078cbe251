// The Windows clipboard as Unicode text (format 13), through user32 and kernel32.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace kx::platform::windows {

// Read asks the clipboard's sequence number first and answers from memory while it has not
// changed, so the 600 ms watch loop does not open the clipboard (and so never makes another
// program find it busy) while nothing is copied. A read that fails is not tried again until
// the number changes. Reads stop at the first zero unit and at 4 Mi UTF-16 units.
//
// Write refuses a text holding a zero character or invalid UTF-8, and closes the clipboard
// on every way out. The clipboard is opened without an owner window, up to ten times 20 ms
// apart while another program holds it. Safe to call from several threads at once.
std::shared_ptr<Clipboard> makeWinClipboard();

}  // namespace kx::platform::windows
