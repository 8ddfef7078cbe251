/*
 * Queues encoded messages in arrival order, with bytes_ kept equal to the total size of the queued
 * texts.
 */
#include "host/signal/pending.hpp"

namespace kx {

std::vector<std::string> PendingMessages::push(const std::string& tid, const json::Value& message) {
  auto encoded = std::make_shared<const std::string>(json::marshal(message));
  std::vector<std::string> dropped;
  // With 200 kept, one more drops the oldest. A message larger than kMaxBytes empties the list and
  // is still kept, since the loop ends there.
  while (!list_.empty() && (list_.size() + 1 > kMaxMessages || bytes_ + encoded->size() > kMaxBytes)) {
    bytes_ -= list_.front().encoded->size();
    dropped.push_back(std::move(list_.front().tid));
    list_.pop_front();
  }
  bytes_ += encoded->size();
  list_.push_back(Kept{tid, std::move(encoded)});
  return dropped;
}

std::vector<std::shared_ptr<const std::string>> PendingMessages::takeAll() {
  std::vector<std::shared_ptr<const std::string>> out;
  out.reserve(list_.size());
  for (auto& k : list_) out.push_back(std::move(k.encoded));
  list_.clear();
  bytes_ = 0;
  return out;
}

json::Value PendingMessages::operator[](std::size_t i) const { return json::parsePartial(*list_.at(i).encoded); }

}  // namespace kx
