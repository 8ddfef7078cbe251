// The part file of one single (not bundled) file of one receive, shared by the upload
// requests that write it. It decides which file on disk is this receive's: the first
// request that needs one creates it exclusively, so a file already lying under that name
// (left by another transfer, or put there ahead of time by a sender) is never written
// into; later requests reopen the one that was made.
//
// Its small mutex is taken alone, never around the host mutex: opening may wait on a
// slow disk, and only the requests of this one file wait for each other.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "crypto/error.hpp"
#include "platform/file.hpp"

namespace kx {

class PartClaim {
 public:
  // `path`: the part file the receive state names. `ours`: it already holds bytes of
  // this receive (the stored ranges say so), so it is reopened rather than made anew.
  // `another()` gives a fresh name when something is in the way.
  PartClaim(std::string path, bool ours, std::function<std::string()> another);

  struct Opened {
    sys::File file;       // read-write
    std::string path;     // the part file now named by this claim
    bool remade = false;  // our part file was gone and an empty one replaced it
  };

  // Opens the part file, creating its folder (0755) and the file (0644) when this
  // receive has none yet. When our part file has vanished (deleted behind our back) an
  // empty one is made and `remade` is set: the bytes the receive state counts are gone.
  // Fails with the file system's error (Error::sys, whose message names the path: for
  // the log, not for peers).
  std::expected<Opened, Error> open();

  // Whether this receive has made (or adopted from its stored state) a part file, and
  // its path now.
  bool ours();
  std::string path();

 private:
  std::mutex mu_;
  std::string path_;
  bool ours_;
  std::function<std::string()> another_;
};

}  // namespace kx
