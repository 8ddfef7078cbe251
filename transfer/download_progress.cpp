// The sending-progress table: one entry per transfer for the life of the process, so a
// file fetched again after a broken connection never makes the total go backwards.
#include <chrono>
#include <map>
#include <mutex>

#include "host/host.hpp"
#include "transfer/download.hpp"

namespace kx {

namespace {

constexpr auto kReportEvery = std::chrono::milliseconds(250);

struct SentState {
  std::vector<std::int64_t> positions;  // per file
  std::int64_t sent = 0;                // the sum of positions, kept as they rise
  std::chrono::steady_clock::time_point last{};
  bool reported = false;
};

std::mutex tableMu;
std::map<std::string, SentState> sentTable;

}  // namespace

void sentProgress(Host& h, const std::string& tid, std::size_t fi, std::size_t files, std::int64_t position,
                  std::int64_t total, bool force) {
  std::int64_t sent = 0;
  {
    std::lock_guard lock(tableMu);
    SentState& s = sentTable[tid];
    if (s.positions.size() < files) s.positions.resize(files, 0);
    if (fi < s.positions.size() && position > s.positions[fi]) {
      s.sent += position - s.positions[fi];
      s.positions[fi] = position;
    }
    auto now = std::chrono::steady_clock::now();
    if (!force && s.reported && now - s.last < kReportEvery) return;
    s.last = now;
    s.reported = true;
    sent = s.sent;
  }
  json::Value msg = json::Value::object();
  msg.set("type", "sent-progress");
  msg.set("tid", tid);
  msg.set("sent", static_cast<long long>(sent));
  msg.set("total", static_cast<long long>(total));
  std::lock_guard lock(h.mu);
  h.sendHost(msg);
}

}  // namespace kx
