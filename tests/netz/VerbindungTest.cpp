#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Schleife.h"
#include "netz/Netz.h"
#include "netz/Verbindung.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// A connection under test and the peer's raw record reader.
struct Paar {
  Paar() {
    auto [kanal, gegenueber] = test::kanalPaar();
    kanalSchwach = kanal;
    v = std::make_shared<Verbindung>(kanal, false);
    peer = std::make_shared<Kanal>(std::move(gegenueber));
    peer->starten(2.0);
  }
  std::optional<Nachricht> peerLesen(const Daten* k = nullptr) { return Satz::lesen(*peer, k, zPeer, 10.0); }

  // Puts a 16 MiB picture on the wire that the peer does not read yet, so the
  // sender thread stays inside its write.
  void stauen() {
    ASSERT_TRUE(v->senden(12, Daten(16 * 1024 * 1024, 0xEE)));
    const auto frist = Uhr::now() + 10s;
    while (!(v->messwerte().jetzt == 0 && v->wartendeBilder() == 1) && Uhr::now() < frist) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(v->wartendeBilder(), 1);
  }

  std::shared_ptr<Verbindung> v;
  std::weak_ptr<Kanal> kanalSchwach;
  std::shared_ptr<Kanal> peer;
  std::uint64_t zPeer = 0;
};

TEST(Verbindung, VorrangVorBildernUndWartendeBilder) {
  Paar p;
  p.stauen();
  ASSERT_TRUE(p.v->senden(10, datenAus("A")));
  ASSERT_TRUE(p.v->senden(30, datenAus("klick")));
  ASSERT_TRUE(p.v->senden(10, datenAus("B")));
  EXPECT_EQ(p.v->wartendeBilder(), 3);
  const std::pair<std::uint8_t, std::string> erwartet[] = {{30, "klick"}, {10, "A"}, {10, "B"}};
  ASSERT_EQ(p.peerLesen()->art, 12);
  for (const auto& [art, text] : erwartet) {
    const auto n = p.peerLesen();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->art, art);
    EXPECT_EQ(textAus(n->inhalt), text);
  }
}

TEST(Verbindung, SchluesselGiltAbDemEinreihen) {
  Paar p;
  const Daten kAus(32, 1), kEin(32, 2);
  p.stauen();
  ASSERT_TRUE(p.v->senden(5, datenAus("vorher")));
  p.v->verschluesseln(kAus, kEin);
  ASSERT_TRUE(p.v->senden(6, datenAus("nachher")));
  ASSERT_TRUE(p.v->senden(7, datenAus("danach")));
  ASSERT_EQ(p.peerLesen()->art, 12);
  const auto vorher = p.peerLesen();
  ASSERT_TRUE(vorher);
  EXPECT_EQ(textAus(vorher->inhalt), "vorher");
  const auto nachher = p.peerLesen(&kAus);
  ASSERT_TRUE(nachher);
  EXPECT_EQ(nachher->art, 6);
  EXPECT_EQ(p.zPeer, 1u);
  const auto danach = p.peerLesen(&kAus);
  ASSERT_TRUE(danach);
  EXPECT_EQ(textAus(danach->inhalt), "danach");

  // The reading side expects sealed records from the next read on.
  auto siegel = Satz::versiegeln(kEin, 0, 44, datenAus("zurueck"));
  ASSERT_TRUE(p.peer->schreiben(*siegel));
  const auto ein = p.v->lesen(5.0);
  ASSERT_TRUE(ein);
  EXPECT_EQ(ein->art, 44);
  EXPECT_EQ(textAus(ein->inhalt), "zurueck");
  // A record that does not open with the incoming key closes the connection.
  Daten falsch;
  Netz::anhaengen32(falsch, 17);
  falsch.insert(falsch.end(), 17, 0);
  ASSERT_TRUE(p.peer->schreiben(falsch));
  EXPECT_FALSE(p.v->lesen(5.0));
  EXPECT_FALSE(p.v->offen());
  EXPECT_FALSE(p.v->senden(1, {}));
}

TEST(Verbindung, DateidatenWartenAufPlatz) {
  Paar p;
  p.stauen();
  ASSERT_TRUE(p.v->senden(53, Daten(1'000'001, 1)));
  std::atomic<bool> fertig{false};
  auto gedrosselt = std::async(std::launch::async, [&] {
    const bool ok = p.v->senden(53, datenAus("klein"));
    fertig = true;
    return ok;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fertig);
  // Other kinds are not held back.
  EXPECT_TRUE(p.v->senden(52, datenAus("antwort")));
  EXPECT_FALSE(fertig);
  const std::uint8_t reihenfolge[] = {12, 52, 53, 53};
  for (const auto art : reihenfolge) {
    const auto n = p.peerLesen();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->art, art);
  }
  EXPECT_TRUE(gedrosselt.get());
}

TEST(Verbindung, DateidatenScheiternWennDieVerbindungEndet) {
  Paar p;
  p.stauen();
  ASSERT_TRUE(p.v->senden(53, Daten(1'000'001, 1)));
  auto gedrosselt = std::async(std::launch::async, [&] { return p.v->senden(53, datenAus("klein")); });
  std::this_thread::sleep_for(200ms);
  // The peer goes away with unread data: the stalled write fails and closes the channel.
  p.peer.reset();
  ASSERT_EQ(gedrosselt.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(gedrosselt.get());
}

TEST(Verbindung, SchliessenGibtSteuersaetzenEineHalbeSekunde) {
  {
    Paar p;
    p.stauen();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.v->senden(40, {}));
    const auto anfang = Uhr::now();
    p.v->schliessen();
    const auto dauer = Uhr::now() - anfang;
    EXPECT_GE(dauer, 450ms);
    EXPECT_LT(dauer, 3s);
    EXPECT_FALSE(p.v->offen());
  }
  {
    Paar p;
    ASSERT_TRUE(p.v->senden(40, {}));
    ASSERT_EQ(p.peerLesen()->art, 40);
    const auto anfang = Uhr::now();
    p.v->schliessen();
    p.v->schliessen();
    EXPECT_LT(Uhr::now() - anfang, 400ms);
    EXPECT_FALSE(p.peerLesen());
  }
}

TEST(Verbindung, Messwerte) {
  Paar p;
  const auto frisch = p.v->messwerte();
  EXPECT_EQ(frisch.pongs + frisch.pongMittelMs + frisch.pongMaxMs + frisch.schlange + frisch.schlangeKB +
                frisch.jetzt,
            0);
  p.stauen();
  p.v->messwerte();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.v->senden(81, {}));
  ASSERT_TRUE(p.v->senden(10, Daten(4096, 0)));
  const auto erste = p.v->messwerte();
  EXPECT_EQ(erste.schlange, 5);
  EXPECT_EQ(erste.schlangeKB, 4);
  EXPECT_EQ(erste.jetzt, 5);
  const auto zweite = p.v->messwerte();
  EXPECT_EQ(zweite.schlange, 5);
  EXPECT_EQ(zweite.jetzt, 5);
  EXPECT_EQ(zweite.pongs, 0);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(p.peerLesen());
  const auto frist = Uhr::now() + 5s;
  Messwerte nach;
  while ((nach = p.v->messwerte()).pongs == 0 && Uhr::now() < frist) std::this_thread::sleep_for(5ms);
  // All four pongs were written once the picture had gone; they waited in the queue.
  EXPECT_EQ(nach.pongs, 4);
  EXPECT_GE(nach.pongMaxMs, nach.pongMittelMs);
}

TEST(Verbindung, VerschluesseltInBeideRichtungen) {
  auto [kanal, gegenueber] = test::kanalPaar();
  auto gast = std::make_shared<Verbindung>(kanal, false);
  auto peerKanal = std::make_shared<Kanal>(std::move(gegenueber));
  ASSERT_TRUE(peerKanal->starten(2.0));
  auto helfer = std::make_shared<Verbindung>(peerKanal, false);
  const Daten a(32, 0xA1), b(32, 0xB2);
  gast->verschluesseln(a, b);
  helfer->verschluesseln(b, a);
  constexpr int anzahl = 300;
  auto hin = std::async(std::launch::async, [&] {
    for (int i = 0; i < anzahl; ++i) {
      const auto n = helfer->lesen(10.0);
      if (!n || n->inhalt.size() != static_cast<std::size_t>(i * 97) || n->art != (i % 2 ? 31 : 30)) return i;
    }
    return anzahl;
  });
  for (int i = 0; i < anzahl; ++i) {
    ASSERT_TRUE(
        gast->senden(i % 2 ? 31 : 30, Daten(static_cast<std::size_t>(i * 97), static_cast<std::uint8_t>(i))));
  }
  EXPECT_EQ(hin.get(), anzahl);
  ASSERT_TRUE(helfer->senden(2, datenAus("zurueck")));
  const auto zurueck = gast->lesen(5.0);
  ASSERT_TRUE(zurueck);
  EXPECT_EQ(textAus(zurueck->inhalt), "zurueck");
}

TEST(Verbindung, ZerstoerenBeendetDenSender) {
  std::weak_ptr<Kanal> kanal;
  {
    Paar p;
    kanal = p.kanalSchwach;
    p.stauen();
    p.v.reset();
  }
  EXPECT_TRUE(kanal.expired());
}

}  // namespace
}  // namespace vok
