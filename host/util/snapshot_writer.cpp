/*
 * Writes snapshots on one background thread, keeping just the newest one that waits. Three
 * counters under mu_ carry the state: submitted_ rises with each submit, taken_ when the thread
 * picks up a snapshot, done_ when its write ends. flush and whenWritten compare their number with
 * done_.
 */
#include "host/util/snapshot_writer.hpp"

namespace kx {

SnapshotWriter::SnapshotWriter(Write write, OnError onError)
    : write_(std::move(write)), onError_(std::move(onError)), thread_([this] { run(); }) {}

SnapshotWriter::~SnapshotWriter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  // Joined before waiting_ is walked, because the loop after it takes no lock.
  thread_.join();
  // Nothing will be written any more: nobody waits for ever.
  for (auto& w : waiting_) w.second();
}

std::uint64_t SnapshotWriter::submit(std::string snapshot) {
  std::uint64_t number;
  {
    std::lock_guard lock(mu_);
    next_ = std::move(snapshot);
    number = ++submitted_;
  }
  wake_.notify_one();
  return number;
}

void SnapshotWriter::flush() {
  std::unique_lock lock(mu_);
  // Fixed on entry, so later submits do not prolong the wait.
  const std::uint64_t wanted = submitted_;
  written_.wait(lock, [&] { return done_ >= wanted; });
}

std::uint64_t SnapshotWriter::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

void SnapshotWriter::whenWritten(std::uint64_t number, std::function<void()> then) {
  {
    std::lock_guard lock(mu_);
    if (done_ < number) {
      waiting_.emplace_back(number, std::move(then));
      return;
    }
  }
  then();
}

std::vector<std::function<void()>> SnapshotWriter::dueL() {
  std::vector<std::function<void()>> due;
  std::erase_if(waiting_, [&](auto& w) {
    if (w.first > done_) return false;
    due.push_back(std::move(w.second));
    return true;
  });
  return due;
}

void SnapshotWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || taken_ < submitted_; });
    // On stop, a snapshot still waiting is written first.
    if (taken_ == submitted_) return;  // stopping with nothing left to write
    std::string snapshot = std::move(next_);
    next_.clear();
    // Takes the number of the newest snapshot: if 3, 4 and 5 arrive during write 2, done_ goes
    // from 2 to 5.
    const std::uint64_t number = taken_ = submitted_;
    lock.unlock();
    auto ok = write_(snapshot);
    if (!ok && onError_) onError_(ok.error());
    lock.lock();
    done_ = number;
    written_.notify_all();
    auto due = dueL();
    if (due.empty()) continue;
    // Callbacks run without mu_, so submit() on other threads is not held up.
    lock.unlock();
    for (auto& then : due) then();
    lock.lock();
  }
}

}  // namespace kx
