// One file written in the background from the newest of a series of snapshots.
//
// The settings change under the host mutex, but writing them (a temporary file, fsync,
// rename) can take as long as the disk likes: a USB stick or a network share may stall
// for seconds. The host encodes a snapshot under the mutex and hands it over; one writer
// thread writes it without any lock of the host. Snapshots that arrive while a write is
// under way replace each other, so the next write is always of the newest, and an older
// snapshot is never written after a newer one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kx {

class SnapshotWriter {
 public:
  // Writes one snapshot whole; fails with a sentence.
  using Write = std::function<std::expected<void, std::string>(std::string_view)>;
  // Told of every failed write (on the writer thread).
  using OnError = std::function<void(const std::string&)>;

  SnapshotWriter(Write write, OnError onError);
  // Writes the newest snapshot still waiting, then stops the thread.
  ~SnapshotWriter();
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // Hands over a snapshot without waiting; returns its number (numbers rise by one).
  std::uint64_t submit(std::string snapshot);
  // Returns once every snapshot handed over so far has been written or replaced by a
  // newer one that was (a failed write counts as done). Must not be called from the
  // writer's own callbacks.
  void flush();
  // The number of the newest snapshot written (or failed), 0 before the first.
  std::uint64_t done() const;
  // Runs `then` once snapshot `number` (or a newer one) is written or has failed: at once
  // on the caller's thread when that is so already, otherwise on the writer's thread right
  // after that write (so it must be quick and must not call into this writer), or when the
  // writer is destroyed.
  void whenWritten(std::uint64_t number, std::function<void()> then);

 private:
  void run();
  // The callbacks of whenWritten that are due now (mu_ held).
  std::vector<std::function<void()>> dueL();

  Write write_;
  OnError onError_;
  mutable std::mutex mu_;
  std::condition_variable wake_;     // a snapshot arrived, or stop
  std::condition_variable written_;  // done_ moved on
  std::string next_;                 // the newest snapshot not yet taken by the thread
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t done_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting_;  // whenWritten
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kx
