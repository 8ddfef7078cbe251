// A small JSON value tree for request bodies, settings and messages.
//
// Numbers keep the decimal text they were written in: handlers turn them into numbers
// through the coercions in coerce.hpp, the way a JavaScript peer would, and a value that
// is passed on unchanged (an offer's file list, say) goes out byte for byte as it came.
// Objects keep their members in insertion order; on lookup the last duplicate key wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kx::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// A number as its JSON text ("12", "1.5", "-3e7").
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

// A part of a message that is already encoded: written as it is by marshal.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(int n) : v_(Number{std::to_string(n)}) {}
  Value(unsigned n) : v_(Number{std::to_string(n)}) {}
  Value(long n) : v_(Number{std::to_string(n)}) {}
  Value(long long n) : v_(Number{std::to_string(n)}) {}
  Value(unsigned long n) : v_(Number{std::to_string(n)}) {}
  Value(unsigned long long n) : v_(Number{std::to_string(n)}) {}
  Value(double d);
  Value(Number n) : v_(std::move(n)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // A number written exactly as `text` (must be valid JSON number text).
  static Value number(std::string_view text) { return Value(Number{std::string(text)}); }
  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }
  // JSON text encoded elsewhere (must be one valid JSON value), for large parts of a
  // message that is only sent: marshal copies it, and nothing can look inside it (it is
  // none of null, bool, number, string, array or object).
  static Value raw(std::string text) {
    Value v;
    v.v_ = Raw{std::move(text)};
    return v;
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isNumber() const { return std::holds_alternative<Number>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<Array>(v_); }
  bool isObject() const { return std::holds_alternative<Object>(v_); }
  bool isRaw() const { return std::holds_alternative<Raw>(v_); }

  // Typed access; calling the wrong one is a programming error (std::bad_variant_access).
  bool asBool() const { return std::get<bool>(v_); }
  const std::string& numberText() const { return std::get<Number>(v_).text; }
  const std::string& rawText() const { return std::get<Raw>(v_).text; }
  const std::string& str() const { return std::get<std::string>(v_); }
  const Array& arr() const { return std::get<Array>(v_); }
  Array& arr() { return std::get<Array>(v_); }
  const Object& obj() const { return std::get<Object>(v_); }
  Object& obj() { return std::get<Object>(v_); }

  // Member lookup on an object (last duplicate wins); nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Sets a member, replacing an existing one; turns a null value into an object first.
  Value& set(std::string_view key, Value v);
  // Member access for building: inserts null when absent; turns null into an object first.
  Value& operator[](std::string_view key);
  // Appends to an array; turns null into an array first.
  void push(Value v);

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object, Raw> v_;
};

// A member of an object when it is a string (else ""), or when it is a boolean (else
// false): how stored records read their own fields back.
std::string stringMember(const Value& obj, std::string_view key);
bool boolMember(const Value& obj, std::string_view key);

// A JSON array of strings.
Value stringArray(const std::vector<std::string>& list);

// What a parsed tree may take in memory: kTreeFactor times its text plus kTreeAllowance.
// Real texts stay well within (an offer of 100,000 files with short names builds about
// seven times its text); a text made of nothing but tiny values would build twenty times
// and more.
inline constexpr std::size_t kTreeFactor = 10;
inline constexpr std::size_t kTreeAllowance = std::size_t{64} * 1024;

// Parses one whole JSON text (surrounding white space allowed, nothing after it).
// The error is a short description of what was wrong, "too big" when the tree would take
// more memory than the text allows (kTreeFactor).
std::expected<Value, std::string> parse(std::string_view text);

// Like parse, but a damaged text still yields what was read before the damage: open
// arrays and objects are closed where the text broke off, and a member whose value was
// cut short is left out. `complete` tells whether the whole text was valid.
Value parsePartial(std::string_view text, bool* complete = nullptr);

// Compact JSON text: no HTML escaping of <, > and &, no trailing newline; control
// characters escaped, invalid UTF-8 written as U+FFFD.
std::string marshal(const Value& v);
void marshalTo(std::string& out, const Value& v);

// The JavaScript text of a number (what String(n) gives): 5, 1.5, 1e+21, 1e-7.
std::string numberToText(double d);

}  // namespace kx::json
