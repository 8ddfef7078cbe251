// Which public key each device id joined with during this run. A device is its id and its
// key together: once an id has joined with a key, only that key may use the id again, so
// nobody can take over another device's offers, downloads, peer-list entry or trust by
// joining under its id.
//
// The table is bounded: when it is full, the id used least recently whose binding may go
// (the caller decides: ids with a device record or in the trusted list must stay) is
// forgotten. Not thread-safe: the host calls it under its mutex.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

namespace kx {

class KeyBindings {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;

  explicit KeyBindings(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The key `id` is bound to, or nullptr when it is not bound.
  const std::string* keyOf(const std::string& id) const;

  // Binds `id` to `pub` (not empty), or marks an existing binding as just used (its key
  // stays whatever `pub` is: callers check keyOf first). When the table is full, forgets
  // the least recently used id for which mustKeep is false; returns false, binding
  // nothing, when every id must be kept.
  bool bind(const std::string& id, const std::string& pub, const std::function<bool(const std::string&)>& mustKeep);

  bool full() const { return byId_.size() >= capacity_; }
  std::size_t size() const { return byId_.size(); }

 private:
  struct Binding {
    std::string pub;
    std::list<std::string>::iterator use;  // place in useOrder_
  };
  std::size_t capacity_;
  std::list<std::string> useOrder_;  // least recently used first
  std::unordered_map<std::string, Binding> byId_;
};

}  // namespace kx
