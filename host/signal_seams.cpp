// Signalling and offers, not built yet: no offers are routed, stored offers stay in the
// settings untouched, and the offer endpoints answer as absent.
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"

namespace kx {

Task httpOffer(Host&, http::Exchange& ex, const Dev&) { co_await noSuchApi(ex); }
Task offerState(Host&, http::Exchange& ex, const Dev&, const std::string&) { co_await noSuchApi(ex); }
Task clipToHost(Host&, http::Exchange& ex, const Dev&) { co_await noSuchApi(ex); }
Task textToHost(Host&, http::Exchange& ex, const Dev&) { co_await noSuchApi(ex); }

void Host::loadStoredOffersL() {}

void handleWsMessage(Host&, Dev&, const json::Value&) {}

}  // namespace kx
