// CNG (bcrypt.dll) status checks and owning handles for the Windows back-end.
//
// Every NTSTATUS is checked. The back-end calls CNG only where a failure is one that no
// caller could handle (a provider that will not open, a key setup, a seal or a digest on
// valid input, the random generator): like the OpenSSL back-end, it throws
// std::runtime_error, naming the call and the status. A record whose tag does not verify
// is the one expected failure, and Gcm::open returns it as false.
#pragma once

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace kx::crypto::cng {

inline bool ok(NTSTATUS s) { return s >= 0; }

// STATUS_AUTH_TAG_MISMATCH (ntstatus.h, which clashes with windows.h): the answer of
// BCryptDecrypt for a record that does not verify.
inline constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);

// "BCryptEncrypt failed (status 0xc000a002)".
inline std::string describe(const char* call, NTSTATUS s) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(s));
  return std::string(call) + " failed (status " + hex + ")";
}

inline void check(NTSTATUS s, const char* call) {
  if (!ok(s)) throw std::runtime_error(describe(call, s));
}

struct AlgClose {
  void operator()(void* h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyDestroy {
  void operator()(void* h) const { BCryptDestroyKey(h); }
};
using AlgHandle = std::unique_ptr<void, AlgClose>;
using KeyHandle = std::unique_ptr<void, KeyDestroy>;

// Opens a provider (with optional flags) once per process; provider handles may be used
// by any number of threads at once.
inline AlgHandle openAlgorithm(const wchar_t* id, ULONG flags = 0) {
  BCRYPT_ALG_HANDLE h = nullptr;
  check(BCryptOpenAlgorithmProvider(&h, id, nullptr, flags), "BCryptOpenAlgorithmProvider");
  return AlgHandle(h);
}

// ULONG lengths for CNG calls; records and texts are far below 4 GiB, so a longer buffer
// is a programming error.
inline ULONG ulong(std::size_t n) {
  if (n > 0xffffffffu) throw std::length_error("CNG: input too large");
  return static_cast<ULONG>(n);
}

// CNG takes non-const buffers even for input it only reads.
inline PUCHAR inBuf(const std::uint8_t* p) { return const_cast<PUCHAR>(p); }

}  // namespace kx::crypto::cng
