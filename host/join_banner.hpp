// The join banner for the terminal that started a host without a window: what a phone
// opens to join, as a text and a QR code.
#pragma once

namespace kx {

class Host;

// Prints the banner for the listening host `h` to standard output when that is a terminal;
// does nothing otherwise. Takes h.mu briefly for the PIN, never across the printing.
void printJoinBanner(Host& h);

}  // namespace kx
