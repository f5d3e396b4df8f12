#include "zugang/Lauscher.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include "basis/Fd.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {
Fd verbinden(std::uint16_t port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return s;
}
}  // namespace

TEST(Lauscher, VieleStilleVerbindungenHaltenNiemandenAuf) {
  std::atomic<int> gesehen{0};
  std::promise<std::string> echt;
  auto l = Lauscher::starten(0, [&](std::shared_ptr<Kanal> k) {
    ++gesehen;
    // Like a handshake waiting for its first record.
    auto d = k->lesen(4, std::chrono::seconds(10));
    if (d && textAus(*d) == "echt") echt.set_value("echt");
  });
  ASSERT_TRUE(l);
  std::vector<Fd> stille;
  for (int i = 0; i < 300; ++i) {
    stille.push_back(verbinden(l->port()));
    ASSERT_TRUE(stille.back().gueltig()) << i;
  }
  auto ich = verbinden(l->port());
  ASSERT_EQ(::write(ich.get(), "echt", 4), 4);
  auto f = echt.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "echt");
  // Every silent connection got its own thread too (they may start after the real one).
  for (int i = 0; i < 500 && gesehen.load() < 301; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gesehen.load(), 301);
  stille.clear();  // the peers go: every connection thread ends
  for (int i = 0; i < 200 && l->verbindungen() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(l->verbindungen(), 0);
}

TEST(Lauscher, BelegterPortGibtNichts) {
  auto a = Lauscher::starten(0, [](std::shared_ptr<Kanal>) {});
  ASSERT_TRUE(a);
  EXPECT_EQ(Lauscher::starten(a->port(), [](std::shared_ptr<Kanal>) {}), nullptr);
}
