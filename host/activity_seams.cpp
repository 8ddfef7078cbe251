// Activity for the tray, not built yet: nothing is counted, nothing is cancelled.
#include "host/host.hpp"

namespace kx {

void Host::trackTotals(const json::Value&) {}
void Host::noteActivity(const std::string&, std::int64_t) {}
ActivityReport Host::Activity() { return {}; }
int Host::CancelAll() { return 0; }

}  // namespace kx
