// The program: options, folders, log, hand-off to a running instance, the host, the
// window and the tray.
#pragma once

namespace kx {

// Runs the program with the command line; returns the exit code.
int runEntry(int argc, char** argv);

}  // namespace kx
