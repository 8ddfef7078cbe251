// The process's dealings with its system, the same on every system: stop requests, its
// id, local time, the open-file limit and the terminal.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kx::sys {

// The program's arguments after its name, in UTF-8 (Windows hands main its arguments in
// the narrow code page; they are read again from the wide command line).
std::vector<std::string> programArguments(int argc, char** argv);

// Tunes the memory allocator for the host's large, short-lived buffers. Called first in
// main, while the program has one thread.
void tuneAllocator();

// Gives memory the program freed back to the system, where the allocator would keep it
// (glibc keeps freed small blocks, such as those of a parsed tree, in its heaps).
void returnFreedMemory();

// Closes the console window that the system opened for this program alone (started from
// the desktop rather than a command prompt), which would otherwise stay open beside the
// tray. A console shared with a command prompt, or none, stays as it is.
void leaveOwnConsole();

// Holds back the requests to stop (an interrupt or a terminate on POSIX systems; Ctrl+C,
// Ctrl+Break and a closed console on Windows) so that only waitForStop takes them, never a
// handler in the middle of the host's work, and makes writes to a closed pipe or socket
// fail instead of ending the process. Called first thing in main, before any thread starts.
void holdStopRequests();

// Waits until a stop request arrives. Several threads may wait; each request wakes one.
void waitForStop();

long processId();

// The name of this PC, in UTF-8; empty when the system does not say.
std::string computerName();

// `when` in the local time zone; all zero for a time the system cannot convert.
std::tm localTime(std::time_t when);

// Raises the limit of open files and sockets as far as the system lets this process, and
// gives it; none when the system has no such limit.
std::optional<std::size_t> raiseOpenFileLimit();

// The width of the terminal on standard output; none when standard output is not one.
std::optional<int> terminalColumns();

}  // namespace kx::sys
