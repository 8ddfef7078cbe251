/*
 * Reads the text of a Wi-Fi QR code into a WifiCode. splitFields resolves the backslashes but
 * remembers which characters were escaped, so that fieldValues can still tell the colon after a
 * key from an escaped one. wifiCode checks the prefix, picks the fields S, T, P and H from the
 * resulting map, and lets securityOf settle the type.
 */
#include "apps/wifi_code.hpp"

#include <map>
#include <vector>

#include "apps/address.hpp"

namespace kx {

namespace {

struct Char {
  char c;
  bool literal;  // escaped: never syntax (a field's ':' or a closing quote)
};
using Field = std::vector<Char>;

std::vector<Field> splitFields(std::string_view body) {
  std::vector<Field> fields;
  Field chars;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash at the very end has nothing to escape and is kept as an ordinary character.
    if (c == '\\' && i + 1 < body.size()) {
      chars.push_back({body[++i], true});
    } else if (c == ';') {
      fields.push_back(std::move(chars));
      chars.clear();
    } else {
      chars.push_back({c, false});
    }
  }
  // Whatever follows the last ';' is a field too. The usual ";;" ending therefore yields empty
  // fields, which fieldValues skips for want of a key.
  fields.push_back(std::move(chars));
  return fields;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string joined(Field::const_iterator begin, Field::const_iterator end) {
  std::string s;
  for (auto it = begin; it != end; ++it) s.push_back(it->c);
  return s;
}

std::map<std::string, std::string> fieldValues(std::string_view body) {
  std::map<std::string, std::string> values;
  for (const Field& field : splitFields(body)) {
    auto colon = field.begin();
    while (colon != field.end() && (colon->c != ':' || colon->literal)) ++colon;
    if (colon == field.end() || colon == field.begin()) continue;  // no key
    std::string key = upper(joined(field.begin(), colon));
    if (values.contains(key)) continue;
    auto first = colon + 1;
    auto last = field.end();
    if (last - first >= 2 && first->c == '"' && (last - 1)->c == '"' && !(last - 1)->literal) {
      ++first;
      --last;
    }
    values.emplace(std::move(key), joined(first, last));
  }
  return values;
}

std::string securityOf(const std::string& type, const std::string& password) {
  std::string t = upper(type);
  // Without a type the password decides: "WIFI:S:x;P:y;;" gives "WPA", "WIFI:S:x;;" gives
  // "nopass".
  if (t.empty()) return password.empty() ? "nopass" : "WPA";
  if (t == "NOPASS" || t == "NONE" || t == "OPEN") return "nopass";
  if (t == "WEP") return "WEP";
  if (t == "SAE" || t == "WPA3") return "SAE";
  // EAP has to be picked out before the last line, which takes "WPA", "WPA2" and every unknown
  // type as "WPA".
  if (t.starts_with("WPA2-EAP") || t == "EAP") return "EAP";
  return "WPA";
}

}  // namespace

std::optional<WifiCode> wifiCode(std::string_view text) {
  std::string_view s = trimBlanks(text);
  if (s.size() < 5 || upper(std::string(s.substr(0, 5))) != "WIFI:") return std::nullopt;
  auto values = fieldValues(s.substr(5));
  auto get = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  WifiCode w;
  w.SSID = get("S");
  // A missing S field and an empty one look the same here, and both reject the code.
  if (w.SSID.empty()) return std::nullopt;
  std::string password = get("P");
  w.Security = securityOf(get("T"), password);
  // A password given along with an open network is dropped.
  if (w.Security != "nopass") w.Password = std::move(password);
  std::string hidden = upper(get("H"));
  w.Hidden = hidden == "TRUE";
  return w;
}

}  // namespace kx
