// Bundle headers of the shared conformance vectors: the dashboard's bundles and ours must
// frame every entry with the same bytes.
#include <gtest/gtest.h>

#include "bundle/layout.hpp"
#include "tests/unit/support/vectors.hpp"

namespace kx {
namespace {

using json::Value;
using namespace testkit;

// Keeps the order of the vector, since it decides each offset. Every vector must have an "entries"
// list, even an empty one.
std::vector<Entry> entriesOf(const Value& b) {
  std::vector<Entry> entries;
  for (const auto& e : b.find("entries")->arr()) entries.push_back({str(e, "rel"), num(e, "size")});
  return entries;
}

TEST(Conformance, BundleHeaders) {
  for (const auto& b : list("bundles")) {
    auto entries = entriesOf(b);
    auto lay = bundle::layoutOf(entries);
    const auto& headers = b.find("headersHex")->arr();
    ASSERT_EQ(headers.size(), lay.Items.size());
    for (std::size_t i = 0; i < headers.size(); ++i)
      EXPECT_EQ(crypto::hexOf(lay.Items[i].H), headers[i].str()) << entries[i].Rel;
    // The end mark is compared only in vectors that give one.
    if (b.find("endHex")) {
      EXPECT_EQ(crypto::hexOf(lay.End), str(b, "endHex"));
    }
    EXPECT_EQ(lay.Total, num(b, "total"));
    // checkEntries refuses an empty list, so the round trip is tried only when there are entries.
    if (!entries.empty()) {
      auto checked = bundle::checkEntries(b.find("entries"), lay.Total);
      ASSERT_TRUE(checked);
      EXPECT_EQ(*checked, entries);
    }
  }
  // The size comes from the vector too, so a bad case may lie in the list, in the size or in how
  // the two fit.
  for (const auto& b : list("badBundles"))
    EXPECT_FALSE(bundle::checkEntries(b.find("entries"), num(b, "size"))) << str(b, "why");
}

}  // namespace
}  // namespace kx
