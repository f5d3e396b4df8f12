/*
 * Checks in which order, under which key and for how long a connection queues outgoing records,
 * and what happens to them when it closes. The queueing tests first block the sender thread with a
 * large picture the peer does not read, so that later records pile up in a known state. Reading on
 * the peer side then frees the wire and shows the order in which the queue was emptied. Calls that
 * are expected to block run in a task of their own, because the test thread is the one that reads
 * for the peer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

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
    peer->starten(std::chrono::seconds(2));
  }
  // Without a key the record is read as clear and zPeer stays put; with one, zPeer is the counter
  // of the next sealed record. Returns nothing once the channel has ended.
  std::optional<Nachricht> peerLesen(const Daten* k = nullptr) {
    return Satz::lesen(*peer, k, zPeer, std::chrono::seconds(10));
  }

  // Puts a 16 MiB picture on the wire that the peer does not read yet, so the
  // sender thread stays inside its write.
  void stauen() {
    ASSERT_TRUE(v->senden(Art::video, Daten(16 * 1024 * 1024, 0xEE)));
    const auto frist = Uhr::now() + 10s;
    // An empty queue with one picture still counted means the sender has taken the picture out and
    // is now writing it. Both conditions are needed: before that the picture still sits in the
    // queue.
    while (!(v->messwerte().jetzt == 0 && v->wartendeBilder() == 1) && Uhr::now() < frist) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(v->wartendeBilder(), 1);
  }

  std::shared_ptr<Verbindung> v;
  // Weak, so the fixture does not keep the channel alive; the last test needs this to see that the
  // connection has let go of it.
  std::weak_ptr<Kanal> kanalSchwach;
  std::shared_ptr<Kanal> peer;
  std::uint64_t zPeer = 0;
};

TEST(Verbindung, VorrangVorBildernUndWartendeBilder) {
  Paar p;
  p.stauen();
  ASSERT_TRUE(p.v->senden(Art::jpeg, datenAus("A")));
  ASSERT_TRUE(p.v->senden(Art::chat, datenAus("klick")));
  ASSERT_TRUE(p.v->senden(Art::jpeg, datenAus("B")));
  // The picture being written counts along with A and B; the chat record does not.
  EXPECT_EQ(p.v->wartendeBilder(), 3);
  // The chat record overtakes both waiting pictures, which keep their own order. The video comes
  // first because its write had already begun.
  const std::pair<Art, std::string> erwartet[] = {{Art::chat, "klick"}, {Art::jpeg, "A"}, {Art::jpeg, "B"}};
  ASSERT_EQ(p.peerLesen()->art, Art::video);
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
  ASSERT_TRUE(p.v->senden(static_cast<Art>(5), datenAus("vorher")));
  // "vorher" is still waiting at this point and yet arrives in clear: a record keeps the key state
  // it was queued under.
  p.v->verschluesseln(kAus, kEin);
  ASSERT_TRUE(p.v->senden(static_cast<Art>(6), datenAus("nachher")));
  ASSERT_TRUE(p.v->senden(static_cast<Art>(7), datenAus("danach")));
  ASSERT_EQ(p.peerLesen()->art, Art::video);
  const auto vorher = p.peerLesen();
  ASSERT_TRUE(vorher);
  EXPECT_EQ(textAus(vorher->inhalt), "vorher");
  const auto nachher = p.peerLesen(&kAus);
  ASSERT_TRUE(nachher);
  EXPECT_EQ(nachher->art, static_cast<Art>(6));
  EXPECT_EQ(p.zPeer, 1u);
  const auto danach = p.peerLesen(&kAus);
  ASSERT_TRUE(danach);
  EXPECT_EQ(textAus(danach->inhalt), "danach");

  // The reading side expects sealed records from the next read on.
  auto siegel = Satz::versiegeln(kEin, 0, static_cast<Art>(44), datenAus("zurueck"));
  ASSERT_TRUE(p.peer->schreiben(*siegel));
  const auto ein = p.v->lesen(std::chrono::seconds(5));
  ASSERT_TRUE(ein);
  EXPECT_EQ(ein->art, static_cast<Art>(44));
  EXPECT_EQ(textAus(ein->inhalt), "zurueck");
  // A record that does not open with the incoming key closes the connection.
  Daten falsch;
  // 17 is the tag plus a kind byte, the shortest length the reader accepts, so the refusal comes
  // from the failed authentication and not from the length.
  Netz::anhaengen32(falsch, 17);
  falsch.insert(falsch.end(), 17, 0);
  ASSERT_TRUE(p.peer->schreiben(falsch));
  EXPECT_FALSE(p.v->lesen(std::chrono::seconds(5)));
  EXPECT_FALSE(p.v->offen());
  EXPECT_FALSE(p.v->senden(Art::hallo, {}));
}

TEST(Verbindung, DateidatenWartenAufPlatz) {
  Paar p;
  p.stauen();
  // The large chunk is taken at once, but while it is queued even the next five bytes have to wait
  // inside senden.
  ASSERT_TRUE(p.v->senden(Art::dateiTeil, Daten(1'000'001, 1)));
  std::atomic<bool> fertig{false};
  auto gedrosselt = std::async(std::launch::async, [&] {
    const bool ok = p.v->senden(Art::dateiTeil, datenAus("klein"));
    fertig = true;
    return ok;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fertig);
  // Other kinds are not held back.
  EXPECT_TRUE(p.v->senden(Art::dateiAnfang, datenAus("antwort")));
  EXPECT_FALSE(fertig);
  // The second file chunk is the held one: it gets in once the reads below let the first chunk
  // leave the queue.
  const Art reihenfolge[] = {Art::video, Art::dateiAnfang, Art::dateiTeil, Art::dateiTeil};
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
  ASSERT_TRUE(p.v->senden(Art::dateiTeil, Daten(1'000'001, 1)));
  auto gedrosselt =
      std::async(std::launch::async, [&] { return p.v->senden(Art::dateiTeil, datenAus("klein")); });
  std::this_thread::sleep_for(200ms);
  // The peer goes away with unread data: the stalled write fails and closes the channel.
  p.peer.reset();
  // The picture never got through, so no room was made; only the end of the connection can have
  // released the waiting call.
  ASSERT_EQ(gedrosselt.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(gedrosselt.get());
}

TEST(Verbindung, DateiendeFolgtDenDatenDerDatei) {
  Paar p;
  p.stauen();
  // Together 786,432 bytes, less than the single chunk that makes senden wait in the other tests.
  // A blocked call here would hang, as this same thread reads for the peer later.
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(p.v->senden(Art::dateiTeil, Daten(256 * 1024, i)));
  ASSERT_TRUE(p.v->senden(Art::dateiEnde, datenAus(R"({"nr":1})")));
  ASSERT_TRUE(p.v->senden(Art::chat, datenAus("vorne")));
  // The end record stays behind the chunks although chat passes them; otherwise the peer would see
  // the file finished before its data.
  const Art reihenfolge[] = {Art::video,     Art::chat,      Art::dateiTeil,
                             Art::dateiTeil, Art::dateiTeil, Art::dateiEnde};
  for (const auto art : reihenfolge) {
    const auto n = p.peerLesen();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->art, art);
  }
}

TEST(Verbindung, BeimSchliessenNimmtDieMassenschlangeNichtsMehr) {
  Paar p;
  p.stauen();
  ASSERT_TRUE(p.v->senden(Art::dateiTeil, Daten(1'000'001, 1)));
  // The held chunk must fail while the connection still drains its control
  // records: clearing the bulk queue frees room, which must not admit it.
  auto gedrosselt = std::async(std::launch::async, [&] {
    const bool ok = p.v->senden(Art::dateiTeil, datenAus("klein"));
    // Asked right after the refusal in the same thread, so it shows that the chunk failed before
    // the connection had closed.
    return std::pair{ok, p.v->offen()};
  });
  std::this_thread::sleep_for(100ms);
  // This control record cannot leave while the picture blocks the wire, which keeps schliessen
  // draining long enough to observe.
  ASSERT_TRUE(p.v->senden(Art::ende, {}));
  auto schliesser = std::async(std::launch::async, [&] { p.v->schliessen(); });
  const auto [gesendet, nochOffen] = gedrosselt.get();
  EXPECT_FALSE(gesendet);
  EXPECT_TRUE(nochOffen);
  // Every bulk kind is refused from now on; control records are still taken.
  for (const auto art : {Art::dateiTeil, Art::dateiEnde, Art::jpeg, Art::ordnerListe})
    EXPECT_FALSE(p.v->senden(art, datenAus("x"))) << static_cast<int>(art);
  // What still reaches the peer: the picture being written and kind 40, no file data.
  std::vector<Art> angekommen;
  while (auto n = p.peerLesen()) angekommen.push_back(n->art);
  schliesser.get();
  EXPECT_EQ(angekommen, (std::vector<Art>{Art::video, Art::ende}));
}

TEST(Verbindung, SchliessenGibtSteuersaetzenEineHalbeSekunde) {
  {
    Paar p;
    p.stauen();
    // The peer reads nothing, so these records cannot go out and schliessen has to give up after
    // its half second.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.v->senden(Art::ende, {}));
    const auto anfang = Uhr::now();
    p.v->schliessen();
    const auto dauer = Uhr::now() - anfang;
    EXPECT_GE(dauer, 450ms);
    EXPECT_LT(dauer, 3s);
    EXPECT_FALSE(p.v->offen());
  }
  {
    Paar p;
    ASSERT_TRUE(p.v->senden(Art::ende, {}));
    ASSERT_EQ(p.peerLesen()->art, Art::ende);
    const auto anfang = Uhr::now();
    p.v->schliessen();
    p.v->schliessen();
    // Nothing is queued, so neither call may wait; 400 ms for both is less than one full drain
    // period.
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
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.v->senden(Art::pong, {}));
  ASSERT_TRUE(p.v->senden(Art::jpeg, Daten(4096, 0)));
  const auto erste = p.v->messwerte();
  EXPECT_EQ(erste.schlange, 5);
  // The 4096 bytes of the jpeg make 4 KB; the pongs are empty, and the picture being written no
  // longer counts as queued.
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
  ASSERT_TRUE(peerKanal->starten(std::chrono::seconds(2)));
  auto helfer = std::make_shared<Verbindung>(peerKanal, false);
  const Daten a(32, 0xA1), b(32, 0xB2);
  // The keys cross over: what one side uses for sending, the other needs for receiving.
  gast->verschluesseln(a, b);
  helfer->verschluesseln(b, a);
  constexpr int anzahl = 300;
  auto hin = std::async(std::launch::async, [&] {
    for (int i = 0; i < anzahl; ++i) {
      const auto n = helfer->lesen(std::chrono::seconds(10));
      // Returns the index of the first wrong record, so a failure names the place. Sizes run from
      // 0 to 299 * 97 = 29,003 bytes, which covers empty content too.
      if (!n || n->inhalt.size() != static_cast<std::size_t>(i * 97) ||
          n->art != (i % 2 ? static_cast<Art>(31) : Art::chat))
        return i;
    }
    return anzahl;
  });
  for (int i = 0; i < anzahl; ++i) {
    ASSERT_TRUE(gast->senden(i % 2 ? static_cast<Art>(31) : Art::chat,
                             Daten(static_cast<std::size_t>(i * 97), static_cast<std::uint8_t>(i))));
  }
  EXPECT_EQ(hin.get(), anzahl);
  ASSERT_TRUE(helfer->senden(Art::anmeldung, datenAus("zurueck")));
  const auto zurueck = gast->lesen(std::chrono::seconds(5));
  ASSERT_TRUE(zurueck);
  EXPECT_EQ(textAus(zurueck->inhalt), "zurueck");
}

TEST(Verbindung, ZerstoerenBeendetDenSender) {
  std::weak_ptr<Kanal> kanal;
  {
    Paar p;
    kanal = p.kanalSchwach;
    p.stauen();
    // Destroys the connection while its sender is stuck in the write and the peer still reads
    // nothing. The channel can only expire if the sender gives up its hold on it.
    p.v.reset();
  }
  EXPECT_TRUE(kanal.expired());
}

}  // namespace
}  // namespace vok
