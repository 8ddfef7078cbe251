// The program: options, folders, log, hand-off to a running instance, the host, the
// window and the tray.
#pragma once

#include <string>
#include <vector>

namespace kx {

// Runs the program with its arguments (UTF-8, the program's name left out); returns the
// exit code.
int runEntry(const std::vector<std::string>& args);

}  // namespace kx
