// listenUDPReuse: two hosts on one PC share the discovery port, both with broadcasting
// allowed; a port held without sharing is refused with the failing step named. Nothing is
// sent.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "apps/discovery.hpp"

using namespace kx;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// A UDP port that is free right now.
int freePort(asio::io_context& io) {
  udp::socket probe(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

}  // namespace

TEST(ListenUDPReuse, TwoSocketsShareThePortAndBothCanBroadcast) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  int port = freePort(io);
  auto first = listenUDPReuse(strand, port);
  ASSERT_TRUE(first) << first.error();
  auto second = listenUDPReuse(strand, port);
  ASSERT_TRUE(second) << second.error();
  for (auto* s : {&*first, &*second}) {
    asio::socket_base::broadcast broadcast;
    s->get_option(broadcast);
    EXPECT_TRUE(broadcast.value());
    EXPECT_EQ(s->local_endpoint().address(), asio::ip::address_v4::any());
    EXPECT_EQ(s->local_endpoint().port(), port);
  }
}

TEST(ListenUDPReuse, APortHeldWithoutSharingIsRefused) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  int port = freePort(io);
  udp::socket holder(io, udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)));
  auto refused = listenUDPReuse(strand, port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("bind " + std::to_string(port) + ": ", 0), 0u) << refused.error();
}
