// The command line of the program, in the single-dash style of Go's flag package:
// "-name value", "-name=value", "--name" is the same as "-name", a boolean option takes no
// separate value ("-no-ui", "-native=false"), and parsing stops at the first argument that
// is not an option or after "--".
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kx {

// Every option of the program with its default. The member initialisers are the only
// place defaults are written: the usage text reads them from a default Options.
struct Options {
  int port = 0;
  std::string web, data, dir, name, hostkey, kind = "windows";
  bool acceptAll = false, noDiscovery = false;
  int disco = 53531;
  std::string bind = "0.0.0.0";
  bool sweepLoopback = false, noBundle = false, noUi = false, native = true, noReconnect = false;
  int watchMs = 3000;
  bool version = false;
  std::string clipFile;
  bool noClipboard = false;
};

// When `options` is set the command line was good and exitCode is 0. Otherwise the caller
// writes `output` to standard error and ends with exitCode: 0 after -h/-help (output is
// the usage text), 2 for an unknown option, a bad or missing value or bad syntax (output
// is the error line followed by the usage text).
struct ParseResult {
  std::optional<Options> options;
  int exitCode = 0;
  std::string output;
};

// Parses the arguments after the program name.
ParseResult parseOptions(std::span<const char* const> args);

// "Usage of tavrin-lite:" and one entry per option, sorted by name, in Go's format.
std::string usageText();

}  // namespace kx
