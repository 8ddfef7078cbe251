#include "json.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "utf8.hpp"

namespace kx::json {

Value::Value(double d) : v_(Number{numberToText(d)}) {}

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&v_);
  if (!o) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->find(key)); }

Value& Value::set(std::string_view key, Value v) {
  Value& slot = (*this)[key];
  slot = std::move(v);
  return slot;
}

Value& Value::operator[](std::string_view key) {
  if (isNull()) v_ = Object{};
  if (Value* existing = find(key)) return *existing;
  auto& o = std::get<Object>(v_);
  o.emplace_back(std::string(key), Value());
  return o.back().second;
}

Value stringArray(const std::vector<std::string>& list) {
  Array a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(s);
  return Value(std::move(a));
}

std::string stringMember(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  return v && v->isString() ? v->str() : std::string();
}

bool boolMember(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  return v && v->isBool() && v->asBool();
}

void Value::push(Value v) {
  if (isNull()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}

namespace {

// Builds the tree from the parser's events. Containers under construction live on a
// stack, so a text that breaks off can still be folded into what was complete.
//
// The builder counts what the tree takes in memory (every value, member, string kept
// outside its inline buffer and the spare room of growing lists) and stops with an error
// once that passes its budget: a text of many tiny values ("[0,0,0,…]") would otherwise
// build a tree twenty and more times its own size.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t budget = std::size_t(-1)) : budget_(budget) {}

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    stack_.push_back(Frame{Value::array(), takeKey()});
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code& ec) { return closeTop() || fail(ec); }
  bool on_object_begin(boost::system::error_code&) {
    stack_.push_back(Frame{Value::object(), takeKey()});
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) { return closeTop() || fail(ec); }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code& ec) {
    part_.append(s);
    std::string whole = std::move(part_);
    part_.clear();
    if (!charge(heapBytes(whole))) return fail(ec);
    return add(Value(std::move(whole)), ec);
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
    part_.append(s);
    key_ = std::move(part_);
    part_.clear();
    return charge(heapBytes(key_)) || fail(ec);
  }
  bool on_number_part(std::string_view s, boost::system::error_code&) {
    part_.append(s);
    return true;
  }
  bool on_int64(std::int64_t, std::string_view s, boost::system::error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, std::string_view s, boost::system::error_code& ec) { return number(s, ec); }
  bool on_double(double, std::string_view s, boost::system::error_code& ec) { return number(s, ec); }
  bool on_bool(bool b, boost::system::error_code& ec) { return add(Value(b), ec); }
  bool on_null(boost::system::error_code& ec) { return add(Value(), ec); }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

  // The finished document, or (after an error) the complete part of it.
  Value take() {
    while (!stack_.empty()) closeTop();
    return std::move(root_).value_or(Value());
  }

  // The tree would have grown past the budget.
  bool overBudget() const { return over_; }

 private:
  struct Frame {
    Value value;
    std::optional<std::string> key;  // the member name this container goes under
  };

  std::optional<std::string> takeKey() {
    if (stack_.empty() || !stack_.back().value.isObject()) return std::nullopt;
    return std::exchange(key_, std::string());
  }

  bool number(std::string_view s, boost::system::error_code& ec) {
    part_.append(s);
    std::string text = std::move(part_);
    part_.clear();
    if (!charge(heapBytes(text))) return fail(ec);
    return add(Value(Number{std::move(text)}), ec);
  }

  bool add(Value v, boost::system::error_code& ec) {
    return put(std::move(v), std::exchange(key_, std::string())) || fail(ec);
  }

  bool closeTop() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(f.value), f.key.value_or(std::string()));
  }

  // Puts a finished value into the container on top of the stack (as member `key` of an
  // object), or makes it the root. False when the room this takes is over the budget.
  bool put(Value v, std::string key) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return charge(sizeof(Value));
    }
    Value& top = stack_.back().value;
    if (top.isArray()) {
      auto& a = top.arr();
      const std::size_t before = a.capacity();
      a.push_back(std::move(v));
      return charge((a.capacity() - before) * sizeof(Value));
    }
    auto& o = top.obj();
    const std::size_t before = o.capacity();
    o.emplace_back(std::move(key), std::move(v));
    return charge((o.capacity() - before) * sizeof(Member));
  }

  // Bytes a string keeps outside its own object (none while it fits the inline buffer).
  static std::size_t heapBytes(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
  }

  bool charge(std::size_t n) {
    used_ += n;
    if (used_ > budget_) over_ = true;
    return !over_;
  }

  static bool fail(boost::system::error_code& ec) {
    ec = boost::json::error::exception;
    return false;
  }

  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::string key_;
  std::string part_;
  std::size_t budget_;
  std::size_t used_ = 0;
  bool over_ = false;
};

boost::json::parse_options parseOptions() {
  boost::json::parse_options opt;
  opt.max_depth = 64;
  return opt;
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  boost::json::basic_parser<TreeBuilder> p(parseOptions(), kTreeFactor * text.size() + kTreeAllowance);
  boost::system::error_code ec;
  std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (p.handler().overBudget()) return std::unexpected(std::string("too big"));
  if (ec) return std::unexpected(ec.message());
  if (used != text.size()) return std::unexpected(std::string("extra data after the JSON value"));
  return p.handler().take();
}

Value parsePartial(std::string_view text, bool* complete) {
  boost::json::basic_parser<TreeBuilder> p(parseOptions());
  boost::system::error_code ec;
  std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (complete) *complete = !ec && used == text.size();
  return p.handler().take();
}

std::string numberToText(double d) {
  if (std::isnan(d) || std::isinf(d)) return "null";  // JSON has no spelling for these
  if (d == 0) return "0";
  char buf[64];
  double a = std::fabs(d);
  if (a >= 1e-6 && a < 1e21) {
    // Plain decimal notation with the shortest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  // Exponent notation the JavaScript way: 1e+21, 1.5e-7.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string t(buf, r.ptr);
  auto e = t.find('e');
  std::string mant = t.substr(0, e);
  std::string exp = t.substr(e + 1);
  char sign = exp[0] == '-' ? '-' : '+';
  std::size_t i = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
  while (i + 1 < exp.size() && exp[i] == '0') ++i;
  return mant + "e" + sign + exp.substr(i);
}

namespace {

void writeString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = utf8Seq(s, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but not valid inside a JavaScript string literal of older engines.
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

}  // namespace

void marshalTo(std::string& out, const Value& v) {
  if (v.isNull()) {
    out += "null";
  } else if (v.isBool()) {
    out += v.asBool() ? "true" : "false";
  } else if (v.isNumber()) {
    out += v.numberText();
  } else if (v.isRaw()) {
    out += v.rawText();
  } else if (v.isString()) {
    writeString(out, v.str());
  } else if (v.isArray()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v.arr()) {
      if (!first) out.push_back(',');
      first = false;
      marshalTo(out, e);
    }
    out.push_back(']');
  } else {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v.obj()) {
      if (!first) out.push_back(',');
      first = false;
      writeString(out, k);
      out.push_back(':');
      marshalTo(out, e);
    }
    out.push_back('}');
  }
}

std::string marshal(const Value& v) {
  std::string out;
  marshalTo(out, v);
  return out;
}

}  // namespace kx::json
