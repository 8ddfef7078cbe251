// File system steps that received files rely on: flushing bytes before the stored receive
// state claims them, giving a finished file its name without replacing anything that
// appeared there, and making that rename survive a power cut. All calls block on the disk;
// callers run them without the host mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "crypto/error.hpp"
#include "platform/file.hpp"

namespace kx::bundle {

// Gives a free path for a wanted one ("a.txt" taken → "a (1).txt").
using UniqueFn = std::function<std::string(const std::string&)>;

// Puts an open file's bytes on the disk. Error::sys("flush", path, ...) on failure.
Status flushFile(const sys::File& file, const std::string& path);

// The same for a file by its path (any handle of a file flushes what every other one
// wrote before).
Status flushPath(const std::string& path);

// Flushes the entries of a folder (a rename or a new file in it then survives a power cut).
Status syncFolder(const std::string& dir);

// Flushes the whole file system that holds `dir`: one call in place of flushing many
// small files one by one.
Status syncFileSystem(const std::string& dir);

// Makes the part file of a complete file exactly `size` bytes long: a longer one is cut
// and the cut flushed. Fails when it is missing or shorter (its bytes were lost, so the
// file must be received again).
Status settleSize(const std::string& path, std::int64_t size);

// Renames `from` to unique(want) without replacing a file that appears under that name
// meanwhile (then the next free name is tried). On a file system without no-replace
// renames, the name that was just free is used with a plain rename. Returns the name
// used; the error of the rename otherwise.
std::expected<std::string, Error> renameToFree(const std::string& from, const std::string& want,
                                               const UniqueFn& unique);

// Creates an empty file (0644) at unique(want), never truncating one that appears there
// meanwhile. Returns the name used.
std::expected<std::string, Error> createEmptyAt(const std::string& want, const UniqueFn& unique);

}  // namespace kx::bundle
