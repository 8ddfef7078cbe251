// The shared conformance vectors (tests/fixtures/e2e-vectors.json), made by an independent
// implementation of the scheme (the dashboard's script libraries), and small readers for
// their fields.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "crypto/crypto.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

namespace kx::testkit {

// The file is parsed on the first call and kept until the process ends, so references into it stay
// valid. If the lambda throws, the static stays uninitialised and the next call tries again.
inline const json::Value& vectors() {
  static const json::Value v = [] {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/fixtures/e2e-vectors.json", std::ios::binary);
    if (!in) throw std::runtime_error("e2e-vectors.json cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = json::parse(ss.str());
    if (!parsed) throw std::runtime_error("e2e-vectors.json: " + parsed.error());
    return *parsed;
  }();
  return v;
}

// Returns a reference into the document held by vectors(). A missing or non-array entry throws,
// because an empty list would let a test loop over nothing and pass.
inline const json::Array& list(const char* name) {
  const json::Value* v = vectors().find(name);
  if (!v || !v->isArray()) throw std::runtime_error(std::string("e2e-vectors.json has no list ") + name);
  return v->arr();
}

inline std::string str(const json::Value& o, const char* key) { return json::jsString(o.find(key)); }
inline std::int64_t num(const json::Value& o, const char* key) { return json::jsInt(o.find(key)); }

// The error quotes at most the first 20 characters of the text.
inline Bytes fromHex(const std::string& h) {
  auto b = crypto::unhex(h);
  if (!b) throw std::runtime_error("bad hex in vectors: " + h.substr(0, 20));
  return *b;
}

// The size must match before the copy: k has a fixed length, and a longer b would write past its
// end.
inline crypto::Key keyFromHex(const std::string& h) {
  Bytes b = fromHex(h);
  crypto::Key k{};
  if (b.size() != k.size()) throw std::runtime_error("key of " + std::to_string(b.size()) + " bytes in vectors");
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

}  // namespace kx::testkit
