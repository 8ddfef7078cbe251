// Starting other programs. Every program gets its arguments as a vector and is looked up
// on PATH (or run directly when argv[0] contains a slash); no shell ever sees them.
// Children get /dev/null as standard input, output and error, an empty signal mask and
// default signal handlers, whatever the host has set for itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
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

// How long a helper program may take and how much of what it prints is kept.
struct ToolLimits {
  std::chrono::milliseconds deadline{2000};
  std::size_t maxOutput = std::size_t{64} << 10;
  std::size_t maxErrors = std::size_t{4} << 10;
};

// What a helper program printed and how it ended.
struct ToolRun {
  int status = -1;     // exit status, 128 + the signal number, or -1 for an abnormal end
  std::string output;  // standard output, at most ToolLimits::maxOutput bytes
  bool cut = false;    // it printed more than that: the rest was not read and the program
                       // (with its process group) was killed, so `status` tells nothing
  std::string errors;  // standard error, at most ToolLimits::maxErrors bytes
};

// Runs a helper program in a process group of its own, writes `input` to its standard
// input and closes it, and collects its standard output and error. Returns as soon as the
// program itself has ended, even when something it left running in the background (a
// clipboard tool that stays to serve what was copied) still holds its output open; that
// background process is not waited for (it is the init process's to reap once this
// program has gone). A program that is still running at the deadline is killed, with its
// whole process group, and the error reads "<argv[0]> did not finish within 2 s". Also
// fails with the error of spawnDetached when it could not be started. A program that
// stops reading its input early is not an error here: its exit status tells.
std::expected<ToolRun, std::string> runWithInput(const std::vector<std::string>& argv, std::string_view input,
                                                 const ToolLimits& limits = {});

// A long-lived child whose standard output this process reads.
struct ChildOutput {
  pid_t pid = -1;
  int fd = -1;  // the read end of its standard output: non-blocking, close-on-exec
};

// Starts a program as spawnChild does, with its standard output on a pipe. The caller
// closes `fd` and calls endChild(pid) once. The error reads as for spawnDetached.
std::expected<ChildOutput, std::string> spawnChildReading(const std::vector<std::string>& argv);

}  // namespace kx::platform
