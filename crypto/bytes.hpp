// The byte buffer of sealed and plain data.
//
// A std::vector whose resize leaves new bytes uninitialised: sealing appends 64 KiB
// records to a buffer and overwrites every byte at once, so zero-filling first would
// only cost a second pass over the memory (measurable next to AES-GCM itself).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kx {

template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}

  // Default construction (resize) leaves the value uninitialised; anything else is normal.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline Bytes toBytes(std::string_view s) {
  auto v = asBytes(s);
  return Bytes(v.begin(), v.end());
}
inline std::string_view asText(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace kx
