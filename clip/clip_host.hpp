// Clipboard sharing on the host: clips that arrive for this PC, clips sent from it to one
// device or app or to every device that shares, and the history the host window shows.
//
// A clip always travels sealed under the text key of its sender and receiver; the host
// never passes one on in the clear. Functions ending in L expect the host mutex held; the
// coroutines take it themselves and never hold it across the clipboard, a seal for an app
// or the network.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

class Host;
struct Dev;

// Adds `entry` to the history ("clips"), saves the settings and sends the whole history
// to the host windows.
void clipNoteL(Host& h, json::Value entry);

// Whether clips from this device record go into this PC's clipboard: its id has sharing
// switched on, and when its id is trusted, it joined with the key that was trusted.
bool clipSharedByL(const Host& h, const Dev& device);

// A clip from `from` arrived for this PC (cut to kMaxClipChars). With sharing on for the
// sender and a clipboard present it is written into the clipboard (on the background pool);
// either way it goes into the history and to the host windows as a "msg". Resolves to
// whether it is on the clipboard now.
boost::asio::awaitable<bool> clipIn(Host& h, Dev from, std::string fromName, std::string text);
// clipIn without waiting for it (callable with mu held).
void startClipIn(Host& h, const Dev& from, const std::string& fromName, const std::string& text);

// Seals and sends one clip to a connected device (to its every socket) or to a live app
// (over HTTP; an app wins over a device with the same id). The error is the sentence for
// the host window.
boost::asio::awaitable<std::expected<void, std::string>> clipOut(Host& h, std::string to, std::string text);

// clipOut to an app: joins it for a token, seals under its key and posts "/api/clip"
// (joining afresh on 401, four requests at most). Any answer but 200: "<name>: clip not
// accepted".
boost::asio::awaitable<std::expected<void, std::string>> pushClip(Host& h, std::string appId, std::string text);

struct ClipTarget {
  std::string id;
  std::string name;
};

// Who gets a broadcast, each id once: connected trusted devices that share and can open
// clips, then live apps that share and can, in the order first seen.
std::vector<ClipTarget> clipTargetsL(const Host& h);

// Sends one clip to every target; notes one history entry when any got it. Returns how
// many got it (0 for a text that is only white space: nothing is sent).
boost::asio::awaitable<int> clipBroadcast(Host& h, std::string text, bool autoShare);

}  // namespace kx
