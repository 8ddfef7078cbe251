// What a person at the terminal that started a windowless host needs to reach it from a
// phone: the address to open, a QR code of it, the other addresses, whether a PIN is asked
// for, and a firewall hint. Only a terminal gets it: a script reading standard output
// through a pipe or a file sees exactly the lines it always did.
#pragma once

#include <string>
#include <vector>

namespace kx::platform {

struct JoinBanner {
  std::vector<std::string> urls;  // the addresses a phone may open, best first
  bool pinSet = false;            // whether joining asks for the four-digit PIN
  std::string firewallHint;       // empty when no firewall is known to be in the way
};

// A QR code drawn for a terminal: each character holds two modules one above the other,
// drawn with half blocks in black on white by ANSI colours, so the code scans the same on
// light and dark terminals. Every row starts with the colours and ends with a reset.
struct QrText {
  std::vector<std::string> rows;
  int columns = 0;  // terminal columns each row takes
};

// The QR code of `text` (error correction M, byte mode, a quiet zone of two modules).
// No rows when the text cannot be encoded.
QrText qrText(const std::string& text);

// The banner's text: the best address with the QR code `qr` below it (left out when
// empty), the other addresses, the PIN line and the firewall hint. Without addresses it
// says that this PC is not on a network yet. Ends with a line feed.
std::string bannerText(const JoinBanner& banner, const QrText& qr);

// Writes the banner to standard output in one write when standard output is a terminal,
// and nothing otherwise. The QR code is left out when the terminal is too narrow for it.
void printJoinBanner(const JoinBanner& banner);

}  // namespace kx::platform
