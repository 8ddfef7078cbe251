// Starting other programs. Every program gets its arguments as a vector and is looked up
// on PATH (or run directly when argv[0] contains a slash); no shell ever sees them.
// Children get /dev/null as standard input, output and error, an empty signal mask and
// default signal handlers, whatever the host has set for itself.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kx::platform {

// Starts the program in a session of its own (so a terminal interrupt aimed at the host
// does not close it) and reaps it in the background when it ends. The error reads
// "could not start <argv[0]>: <reason>".
std::expected<void, std::string> spawnDetached(const std::vector<std::string>& argv);

// Runs the program and waits for it. Returns its exit status (128 + the signal number
// when a signal ended it), or the error of spawnDetached when it could not be started.
std::expected<int, std::string> runAndWait(const std::vector<std::string>& argv);

// Starts a program that runs until endChild stops it, in a session (and so a process group)
// of its own, and returns its process id. Unlike spawnDetached nothing reaps it: the
// caller must call endChild once. The error reads as for spawnDetached.
std::expected<pid_t, std::string> spawnChild(const std::vector<std::string>& argv);

// Ends a child of spawnChild: the terminate signal to its whole process group (the child
// and whatever it started), then waits for the child. Returns its exit status as
// runAndWait does; a child that had already ended is only reaped.
int endChild(pid_t pid);

// What a program printed and how it ended.
struct Captured {
  int status = -1;     // exit status, 128 + the signal number, or -1 for an abnormal end
  std::string output;  // standard output, at most the limit asked for
};

// Runs the program (not in a session of its own: it is a dialog of this host) and waits
// for it, collecting its standard output up to `maxOutput` bytes; what comes after is read
// and dropped so the child never blocks on a full pipe. Standard input and error are
// /dev/null. Fails with the error of spawnDetached when it could not be started.
std::expected<Captured, std::string> runAndCapture(const std::vector<std::string>& argv,
                                                   std::size_t maxOutput = std::size_t{64} << 10);

}  // namespace kx::platform
