// typedAddress, scannedAddress, isLocalIPv4 and wifiCode against the table of cases that
// the dashboard's kxqr.js is checked against too (tests/js/qr-cases.test.mjs).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apps/address.hpp"
#include "apps/wifi_code.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

using namespace kx;

namespace {

// Runs the address and Wi-Fi readers over fixture tables whose rows hold an input and its expected
// result. The file is read and parsed once, and cases() hands out one table by name. A missing or
// empty table throws, so a misspelled name cannot pass as a loop over nothing. Addresses, wanted
// and actual, are reduced to the same form of text before they are compared, with "null" for a
// refused input.
const json::Value& cases(std::string_view table) {
  static const json::Value all = [] {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/fixtures/qr-cases.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    if (!parsed) throw std::runtime_error("qr-cases.json: " + parsed.error());
    return *parsed;
  }();
  const json::Value* t = all.find(table);
  if (!t || !t->isArray() || t->arr().empty()) throw std::runtime_error("no table " + std::string(table));
  return *t;
}

// The fields of an expected address or null, as the fixture writes them.
std::string addressText(const std::optional<TypedAddress>& a) { return a ? a->URL + " pin=" + a->Pin : "null"; }
std::string addressText(const json::Value& want) {
  if (want.isNull()) return "null";
  return json::jsString(want.find("url")) + " pin=" + json::jsString(want.find("pin"));
}

}  // namespace

TEST(QrCases, IsLocalIPv4) {
  for (const auto& c : cases("isLocalIPv4").arr()) {
    const std::string& text = c.arr()[0].str();
    EXPECT_EQ(isLocalIPv4(text), c.arr()[1].asBool()) << json::marshal(c.arr()[0]);
  }
}

TEST(QrCases, TypedAddress) {
  for (const auto& c : cases("typed").arr()) {
    const std::string& text = c.arr()[0].str();
    auto got = typedAddress(text);
    EXPECT_EQ(addressText(got), addressText(c.arr()[1])) << json::marshal(c.arr()[0]);
    if (got) {
      // The table gives only the URL and pin, so Host and Port are checked by building the URL
      // from them again.
      EXPECT_EQ(got->URL, "http://" + got->Host + ":" + std::to_string(got->Port));
    }
  }
}

TEST(QrCases, ScannedAddress) {
  for (const auto& c : cases("scanned").arr())
    EXPECT_EQ(addressText(scannedAddress(c.arr()[0].str())), addressText(c.arr()[1])) << json::marshal(c.arr()[0]);
}

TEST(QrCases, WifiCode) {
  for (const auto& c : cases("wifi").arr()) {
    auto got = wifiCode(c.arr()[0].str());
    const json::Value& want = c.arr()[1];
    std::string label = json::marshal(c.arr()[0]);
    // Both sides must agree on whether there is a code before any field is read; a mismatch ends
    // the test here, and a row that is rightly refused has nothing more to compare.
    ASSERT_EQ(got.has_value(), !want.isNull()) << label;
    if (!got) continue;
    EXPECT_EQ(got->SSID, json::jsString(want.find("ssid"))) << label;
    EXPECT_EQ(got->Security, json::jsString(want.find("security"))) << label;
    EXPECT_EQ(got->Password, json::jsString(want.find("password"))) << label;
    EXPECT_EQ(got->Hidden, want.find("hidden")->asBool()) << label;
  }
}

TEST(QrCases, PortsAndUserPartsAtTheirEdges) {
  // The whole port range and nothing beside it; a user part in any position.
  EXPECT_FALSE(typedAddress("10.0.0.1:0"));
  EXPECT_EQ(typedAddress("10.0.0.1:1")->Port, 1);
  EXPECT_EQ(typedAddress("10.0.0.1:65535")->Port, 65535);
  EXPECT_FALSE(typedAddress("10.0.0.1:65536"));
  EXPECT_FALSE(typedAddress("10.0.0.1:99999"));
  EXPECT_FALSE(typedAddress("a@10.0.0.1"));
  EXPECT_FALSE(typedAddress("http://10.0.0.1@10.0.0.2:53530"));
  // An @ after the first slash belongs to the path, which is dropped, so it is no user part.
  // Without a typed port the URL gets 53530.
  EXPECT_EQ(typedAddress("10.0.0.1/@x")->URL, "http://10.0.0.1:53530");
}
