// The desktop's clipboard on Linux, reached through the usual command-line tools: wl-paste
// and wl-copy (wl-clipboard) on Wayland, xclip or else xsel on X11. Every tool runs with an
// argument vector (never a shell), a deadline and a cap on what it prints.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/linux/spawn.hpp"

namespace kx::platform {

enum class ClipTool { WlClipboard, Xclip, Xsel };

// The programs of one tool set, as full paths.
struct ClipTools {
  ClipTool tool = ClipTool::Xsel;
  std::string paste;  // reads the clipboard: wl-paste, xclip or xsel
  std::string copy;   // writes it: wl-copy, xclip or xsel
};

// What decides the tools: the session's display variables and the program search path.
struct ClipSession {
  std::string waylandDisplay;  // WAYLAND_DISPLAY; empty when unset
  std::string display;         // DISPLAY; empty when unset
  std::string path;            // PATH
  static ClipSession current();
};

// xclip, else xsel, when the session has an X display; none otherwise.
std::optional<ClipTools> findX11ClipTools(const ClipSession& session);

// wl-paste with wl-copy when the session is a Wayland one and both are installed; else
// findX11ClipTools. None for a session without a display or without any of the tools.
std::optional<ClipTools> findClipTools(const ClipSession& session);

struct ToolClipboardOptions {
  std::chrono::milliseconds deadline{2000};  // for each run of a tool
  std::size_t maxText = std::size_t{4} << 20;
  // Where a Wayland clipboard turns when wl-paste cannot watch for changes (compositors
  // without the data-control protocol, GNOME's among them): usually the X11 tools, which
  // reach the same clipboard through Xwayland. None: wl-paste is then run on every Read.
  std::optional<ClipTools> fallback;
  // After a Write, how often and how far apart the clipboard is read back until it holds
  // the written text (the tools hand the selection to a background process of theirs, which
  // may take it a moment after they return).
  int settleTries = 10;
  std::chrono::milliseconds settleStep{25};
};

// A Clipboard over `tools`.
//
// Read: the clipboard's text; "" when it is empty or holds no text (an image, say). A text
// longer than maxText is cut there (at a character boundary), as the Windows form cuts at
// 4 Mi characters; a text with a NUL character ends before it. The error names the tool and
// what it printed on its standard error, or says it did not finish within the deadline (it
// is killed then). Changes are noticed without reading the whole text on every call where
// the tool allows it:
//   - wl-clipboard: one `wl-paste --watch wc -c` runs for the clipboard's lifetime and
//     prints a line on each change; while none came since the last read, Read answers from
//     memory without running anything. When that watcher ends (the compositor cannot
//     watch), the fallback tools take over.
//   - xclip: `xclip -o -t TIMESTAMP` asks for the time the owner took the selection (a tiny
//     answer); the text is read again only when that answer moves. Owners that give no
//     usable time are read every time.
//   - xsel: read every time.
// Write: puts the text on the clipboard through the tool's standard input, then reads it
// back until it is there (see settleTries), so the next Read returns it. A text holding a
// NUL character is refused (as the Windows clipboard refuses it). The tool's background
// process that serves the selection afterwards is not waited for.
//
// Read and Write serialise on one mutex of the clipboard (each at most a few tool runs, each
// bounded by the deadline); call neither with the host mutex held.
std::shared_ptr<Clipboard> makeToolClipboard(ClipTools tools, ToolClipboardOptions options = {});

}  // namespace kx::platform
