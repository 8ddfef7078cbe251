// Fuzzes the bundle writer with arbitrary ranges of a stream, some of them damaged,
// and checks the files it produces, the offered-list check and the stream reader.
//
// Input layout: an entry list (count, then per entry a path length, path bytes and a
// size), then 5-byte range records (offset, length, damage). Each range is written
// from the true stream; afterwards the whole stream is written once more, finished,
// and every file must hold exactly its entry's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bundle/bundle.hpp"
#include "host/json/coerce.hpp"

using namespace kx;
using namespace kx::bundle;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct Input {
  const std::uint8_t* p;
  std::size_t n, at = 0;
  std::uint8_t byte() { return at < n ? p[at++] : 0; }
  bool more() const { return at < n; }
};

const fs::path& workDir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "kx-bundle-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) broken("mkdtemp");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

std::string dataOf(std::size_t entry, std::int64_t size) {
  std::string s(static_cast<std::size_t>(size), '\0');
  for (std::int64_t i = 0; i < size; ++i) s[i] = static_cast<char>(entry * 31 + i * 7);
  return s;
}

bool inHeaderBytes(const Layout& lay, std::int64_t pos) {
  if (pos >= lay.EndOff) return true;
  for (const auto& it : lay.Items)
    if (pos >= it.HOff && pos < it.DOff) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
  Input in{data, len};
  std::vector<Entry> entries;
  std::size_t count = in.byte() % 7;
  for (std::size_t i = 0; i < count; ++i) {
    std::string rel;
    for (std::size_t k = in.byte() % 12; k > 0; --k) rel += static_cast<char>(in.byte());
    std::uint8_t s = in.byte();
    std::int64_t size = s < 200 ? s : (s - 199) * 700;  // mostly small, sometimes larger
    entries.push_back({rel, size});
  }
  Layout lay = layoutOf(entries);
  Bytes stream;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    stream.insert(stream.end(), lay.Items[i].H.begin(), lay.Items[i].H.end());
    std::string d = dataOf(i, entries[i].Size);
    stream.insert(stream.end(), d.begin(), d.end());
  }
  stream.insert(stream.end(), lay.End.begin(), lay.End.end());
  if (static_cast<std::int64_t>(stream.size()) != lay.Total) broken("layout total");

  // The offered-list check cleans each path (empty → "file", invalid UTF-8 → U+FFFD)
  // and accepts the list exactly when the cleaned list still adds up to the size.
  json::Value list = json::Value::array();
  std::vector<Entry> cleaned;
  for (auto& e : entries) {
    json::Value o = json::Value::object();
    o.set("rel", e.Rel);
    o.set("size", e.Size);
    list.push(o);
    cleaned.push_back({e.Rel.empty() ? "file" : json::jsSlice(e.Rel, MAX_REL_UNITS), e.Size});
  }
  auto checked = checkEntries(&list, lay.Total);
  bool addsUp = !entries.empty() && layoutOf(cleaned).Total == lay.Total;
  if (checked.has_value() != addsUp) broken("checkEntries acceptance");
  if (checked && *checked != cleaned) broken("checkEntries cleaning");

  const fs::path run = workDir() / "run";
  std::error_code ec;
  fs::remove_all(run, ec);
  std::vector<std::string> finals;
  for (std::size_t i = 0; i < entries.size(); ++i) finals.push_back((run / ("e" + std::to_string(i % 3))).string());
  BundleWriter w(entries, finals, "fz");

  while (in.more()) {
    std::int64_t off = ((in.byte() << 8) | in.byte()) % (lay.Total + 8);
    std::int64_t n = ((in.byte() << 8) | in.byte()) % (lay.Total + 8);
    std::uint8_t damage = in.byte();
    std::int64_t inside = std::max<std::int64_t>(0, std::min(off + n, lay.Total) - off);
    Bytes piece(static_cast<std::size_t>(n), 0);
    std::copy_n(stream.begin() + std::min(off, lay.Total), inside, piece.begin());
    bool damagedHeader = false;
    if (damage & 1 && inside > 0) {
      std::int64_t at = damage % inside;
      piece[static_cast<std::size_t>(at)] ^= 0x40;
      damagedHeader = inHeaderBytes(lay, off + at);
    }
    auto r = w.Write(piece, off);
    bool overrun = n > 0 && off + n > lay.Total;
    if (!damagedHeader && !overrun && !r) broken("a good range was refused");
    if (damagedHeader && (r || r.error().message != "bundle header mismatch")) broken("damaged header accepted");
    if (!damagedHeader && overrun && (r || r.error().message != "bundle overrun")) broken("overrun not reported");
    if (damage & 2) w.Close();
  }

  if (!w.Write(stream, 0)) broken("the whole stream was refused");
  auto finished = w.Finish([](const std::string& p) {
    if (!fs::exists(p)) return p;
    for (int k = 1;; ++k)
      if (auto c = p + " (" + std::to_string(k) + ")"; !fs::exists(c)) return c;
  });
  if (!finished) broken("a complete stream did not finish");
  const auto& saved = *finished;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::ifstream f(saved[i], std::ios::binary);
    std::string got{std::istreambuf_iterator<char>(f), {}};
    if (got != dataOf(i, entries[i].Size)) broken("a finished file differs from its entry");
  }

  // Reading the finished files back gives the same stream.
  auto reader = bundleReader(lay, saved);
  Bytes again(stream.size());
  if (!reader->ReadAt(again, 0) || again != stream) broken("reader stream differs");
  fs::remove_all(run, ec);
  return 0;
}
