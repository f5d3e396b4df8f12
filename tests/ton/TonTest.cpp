// The session's sound core against the recording fake: wire conversions,
// playback and its retry rule, the microphone switch and its end.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "FalscheTonanlage.h"
#include "Protokollzaehler.h"
#include "basis/Json.h"
#include "sitzung/Ton.h"

using namespace std::chrono_literals;
using vok::Art;
using vok::Daten;
using vok::Ton;
using Lage = vok::Tonausgabe::Lage;

namespace {

struct Gesendet {
  Art art;
  Daten inhalt;
};

// Ton runs here against the fake sound system, with a clock that stands still unless a test moves
// it. The `ton` member comes last: it is built from `anlage` and callbacks that use `sperre`,
// `liste` and `jetzt`, so those must be constructed before it and destroyed after it.
class TonTest : public ::testing::Test {
 protected:
  // Returns a copy taken under the lock, because the send callback runs on whichever thread calls
  // into Ton, and one test switches the microphone from a second thread.
  std::vector<Gesendet> gesendet() {
    std::lock_guard lock(sperre);
    return liste;
  }
  // Gives nullopt for another kind of message, which equals neither true nor false, so a
  // comparison with either also checks the kind.
  std::optional<bool> mikroMeldung(const Gesendet& g) {
    if (g.art != Art::mikro) return std::nullopt;
    return vok::json::wahrheit(vok::json::objekt(g.inhalt), "mikro");
  }

  vok::test::Protokollzaehler log;
  FalscheTonanlage anlage;
  std::mutex sperre;
  std::vector<Gesendet> liste;
  // Moved only by hand, so the retry tests can stop exactly one millisecond short of a limit.
  std::chrono::steady_clock::time_point jetzt{std::chrono::hours(1)};
  Ton ton{anlage,
          [this](Art a, Daten d) {
            std::lock_guard lock(sperre);
            liste.push_back({a, std::move(d)});
            return true;
          },
          [this] { return jetzt; }};
};

TEST(TonFormat, SechzehnBitWerdenZuGleitkomma) {
  struct Fall {
    Daten inhalt;
    std::vector<float> proben;
  };
  const Fall faelle[] = {
      {{}, {}},
      {{0x7f}, {}},                          // one byte: nothing
      {{0x01, 0x00, 0x55}, {1.0f / 32768}},  // the odd trailing byte is ignored
      {{0x00, 0x80}, {-1.0f}},               // -32768
      {{0xff, 0x7f}, {32767.0f / 32768}},    // 32767
      {{0xff, 0xff, 0x00, 0x40}, {-1.0f / 32768, 0.5f}},
  };
  // Exact comparison is fine: a 16-bit integer divided by 32768 has an exact float value. The
  // bytes 0x00, 0x40 are low byte first, so 0x4000 = 16384, which gives 0.5.
  for (const auto& f : faelle) EXPECT_EQ(Ton::alsProben(f.inhalt), f.proben);
}

TEST(TonFormat, GleitkommaWirdGekapptZuSechzehnBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float unendlich = std::numeric_limits<float>::infinity();
  struct Fall {
    float x;
    std::int16_t s;
  };
  // Values are clamped to ±1, then scaled by 32767, not by the 32768 used in the other direction:
  // 0.5 gives 16383.5 and is cut to 16383.
  const Fall faelle[] = {
      {0.0f, 0},       {1.0f, 32767},   {1.5f, 32767},        {unendlich, 32767},
      {-1.0f, -32767}, {-1.5f, -32767}, {-unendlich, -32767},  // never -32768
      {0.5f, 16383},   {-0.5f, -16383}, {0.99999994f, 32766},  // truncated, not rounded
      {-0.00001f, 0},  {nan, 0},
  };
  for (const auto& f : faelle) {
    const Daten d = Ton::alsDaten(std::span<const float>(&f.x, 1));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(static_cast<std::int16_t>(d[0] | (d[1] << 8)), f.s) << "x = " << f.x;
  }
}

TEST_F(TonTest, ErstesStueckStartetWiedergabeUndStueckeFolgenInReihe) {
  ton.abspielen({0x01});  // too short: not even an output
  EXPECT_EQ(anlage.ausgabeVersuche(), 0);
  ton.abspielen({0x01, 0x00, 0x55});
  ton.abspielen({0x00, 0x80, 0xff, 0x7f});
  EXPECT_EQ(anlage.ausgabeVersuche(), 1);
  // The odd 0x55 of the first piece is not carried over: joined to the second piece it would shift
  // the bytes of both its samples.
  EXPECT_EQ(anlage.gespielt(), (std::vector<float>{1.0f / 32768, -1.0f, 32767.0f / 32768}));
  EXPECT_EQ(anlage.stuecke(), (std::vector<std::size_t>{1, 2}));
}

TEST_F(TonTest, FehlstartWirdHoechstensAlleDreiSekundenWiederholtUndEinmalGemeldet) {
  anlage.ausgabeVerweigern("Verbindung verweigert");
  const Daten stueck(320, 0);
  for (int i = 0; i < 30; ++i) ton.abspielen(stueck);  // a second of pieces
  // The first piece tries at once; the clock does not move during the loop, so the other 29 fall
  // into the waiting time.
  EXPECT_EQ(anlage.ausgabeVersuche(), 1);
  EXPECT_EQ(log.zaehlen("Ton: Wiedergabe startet nicht (Verbindung verweigert)"), 1);

  // Checks both sides of the limit: no try at one millisecond less than the interval, a try at
  // exactly the interval.
  jetzt += Ton::wiederholung - 1ms;
  ton.abspielen(stueck);
  EXPECT_EQ(anlage.ausgabeVersuche(), 1);
  jetzt += 1ms;
  ton.abspielen(stueck);
  EXPECT_EQ(anlage.ausgabeVersuche(), 2);
  EXPECT_EQ(log.zaehlen("Ton: Wiedergabe"), 1);  // same streak: no second line

  // The sound system comes back: the next try plays.
  anlage.ausgabeVerweigern(std::nullopt);
  jetzt += Ton::wiederholung;
  ton.abspielen({0x00, 0x40});
  EXPECT_EQ(anlage.gespielt(), std::vector<float>{0.5f});
  ton.abspielen({0x00, 0x40});  // seen playing: the streak is over

  // It breaks while playing: one line, the broken output is let go, and
  // the next try waits its turn.
  anlage.ausgabeLage(Lage::gestoert, "Zugriff verweigert");
  for (int i = 0; i < 10; ++i) ton.abspielen(stueck);
  // The first of the ten pieces finds the fault, reports it and drops the output; the other nine
  // find none open and may not retry yet.
  EXPECT_EQ(log.zaehlen("Ton: Wiedergabe unterbrochen (Zugriff verweigert)"), 1);
  EXPECT_EQ(anlage.offeneAusgaben(), 0);
  EXPECT_EQ(anlage.ausgabeVersuche(), 3);
  // The clock has stood still since the third try, so this step does not tell whether the wait
  // counts from that try or from the break.
  jetzt += Ton::wiederholung;
  ton.abspielen(stueck);
  EXPECT_EQ(anlage.ausgabeVersuche(), 4);
  EXPECT_EQ(anlage.offeneAusgaben(), 1);
}

// The wording depends on whether a piece ever saw the output running. Here the second piece sees
// it still starting and the third sees it broken, so the log says it did not start rather than
// that it was interrupted.
TEST_F(TonTest, AusgabeDieNieLiefWirdAlsFehlstartGemeldet) {
  ton.abspielen({0, 0});
  anlage.ausgabeLage(Lage::startet);
  ton.abspielen({0, 0});
  anlage.ausgabeLage(Lage::gestoert, "Zeitüberschreitung");
  ton.abspielen({0, 0});
  EXPECT_EQ(log.zaehlen("Ton: Wiedergabe startet nicht (Zeitüberschreitung)"), 1);
  EXPECT_EQ(anlage.offeneAusgaben(), 0);
}

TEST_F(TonTest, MikrofonSendetGekappteStueckeZwischenAnUndAus) {
  EXPECT_FALSE(anlage.liefern(std::vector<float>{0.5f}));  // off at the start
  ASSERT_TRUE(ton.mikro(true));
  EXPECT_TRUE(ton.mikroAn());
  EXPECT_EQ(anlage.offeneEingaben(), 1);
  const std::vector<float> stueck{1.5f, -1.5f, 0.25f};
  ASSERT_TRUE(anlage.liefern(stueck));
  ASSERT_TRUE(anlage.liefern(std::vector<float>{}));  // an empty piece sends nothing
  EXPECT_TRUE(ton.mikro(false));
  EXPECT_FALSE(ton.mikroAn());
  EXPECT_EQ(anlage.offeneEingaben(), 0);
  EXPECT_FALSE(anlage.liefern(stueck));

  const auto g = gesendet();
  // On, one piece, off: the empty piece and the deliveries before and after left no message.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(mikroMeldung(g[0]), true);
  EXPECT_EQ(g[1].art, Art::ton);
  // 0.25 * 32767 = 8191.75 is cut to 8191 = 0x1fff, sent as ff 1f.
  EXPECT_EQ(g[1].inhalt, (Daten{0xff, 0x7f, 0x01, 0x80, 0xff, 0x1f}));  // 32767, -32767, 8191
  EXPECT_EQ(mikroMeldung(g[2]), false);
  EXPECT_EQ(log.zaehlen("Mikrofon an"), 1);
  EXPECT_EQ(log.zaehlen("Mikrofon aus"), 1);
}

// The off message goes out even with nothing to stop, and no input is opened for it.
TEST_F(TonTest, AusschaltenWennAusMeldetTrotzdemAus) {
  EXPECT_TRUE(ton.mikro(false));
  const auto g = gesendet();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(mikroMeldung(g[0]), false);
  EXPECT_EQ(anlage.eingabeVersuche(), 0);
}

TEST_F(TonTest, MikrofonDasNichtStartetSendetNichts) {
  anlage.eingabeVerweigern("Kein solches Objekt");
  EXPECT_FALSE(ton.mikro(true));
  EXPECT_FALSE(ton.mikroAn());
  // Nothing was on before, so there is no off message either; a failed restart of a running
  // microphone does send one.
  EXPECT_TRUE(gesendet().empty());
  EXPECT_EQ(log.zaehlen("Fehler: Mikrofon startet nicht"), 1);
  EXPECT_EQ(log.zaehlen("Ton: Mikrofon startet nicht (Kein solches Objekt)"), 1);
}

TEST_F(TonTest, NeustartDesLaufendenMikrofons) {
  ASSERT_TRUE(ton.mikro(true));
  ASSERT_TRUE(ton.mikro(true));  // starts afresh: one input, announced again
  EXPECT_EQ(anlage.eingabeVersuche(), 2);
  EXPECT_EQ(anlage.offeneEingaben(), 1);

  // A restart that fails has stopped the running microphone, and says so.
  anlage.eingabeVerweigern("Kein solches Objekt");
  EXPECT_FALSE(ton.mikro(true));
  EXPECT_EQ(anlage.offeneEingaben(), 0);
  // No off message stands between the two on messages: a successful restart announces only the new
  // start.
  const auto g = gesendet();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(mikroMeldung(g[0]), true);
  EXPECT_EQ(mikroMeldung(g[1]), true);
  EXPECT_EQ(mikroMeldung(g[2]), false);
}

TEST_F(TonTest, EndeStopptBeideRichtungenFuerImmer) {
  ASSERT_TRUE(ton.mikro(true));
  ton.abspielen({0, 0});
  ton.ende();
  EXPECT_EQ(anlage.offeneEingaben(), 0);
  EXPECT_EQ(anlage.offeneAusgaben(), 0);
  EXPECT_FALSE(ton.mikroAn());
  EXPECT_EQ(gesendet().size(), 1u);  // the end tells nobody

  EXPECT_FALSE(ton.mikro(true));
  EXPECT_EQ(anlage.eingabeVersuche(), 1);
  // Switching off still succeeds after the end, but unlike before it sends no message.
  EXPECT_TRUE(ton.mikro(false));
  ton.abspielen({0, 0});
  EXPECT_EQ(anlage.ausgabeVersuche(), 1);
  EXPECT_EQ(anlage.gespielt().size(), 1u);
  EXPECT_EQ(gesendet().size(), 1u);
}

TEST_F(TonTest, EndeWaehrendDasMikrofonStartetLaesstNichtsLaufen) {
  // ende() arrives while the sound system is still opening the microphone.
  std::mutex m;
  std::condition_variable cv;
  bool imStart = false;
  // The hook holds the opening on the second thread for 50 ms. It gives up the lock before
  // sleeping, so the main thread can wake and call ende() in that window.
  anlage.beimOeffnen([&] {
    {
      std::lock_guard lock(m);
      imStart = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(50ms);
  });
  std::thread an([&] { ton.mikro(true); });
  {
    std::unique_lock lock(m);
    // The flag, not the notification alone, is what counts: if the hook ran first, the wait
    // returns at once.
    cv.wait(lock, [&] { return imStart; });
  }
  ton.ende();
  // Checked before the join: nothing may be open once ende() returns. The check after the join
  // catches an opening that completes late.
  EXPECT_EQ(anlage.offeneEingaben(), 0);
  EXPECT_FALSE(ton.mikroAn());
  an.join();
  EXPECT_EQ(anlage.offeneEingaben(), 0);
  EXPECT_FALSE(anlage.liefern(std::vector<float>{0.5f}));
}

TEST(TonRennen, MikroGegenEndeHinterlaesstNieEinOffenesMikrofon) {
  vok::test::Protokollzaehler log;
  FalscheTonanlage anlage;
  // Either thread may win: ende() closes a microphone that is already on, or the later switch-on
  // is refused. Each round needs a new Ton because the end is final, while the shared fake would
  // still show an input left open.
  for (int i = 0; i < 200; ++i) {
    Ton ton(anlage, [](Art, Daten) { return true; });
    std::thread an([&] { ton.mikro(true); });
    std::thread aus([&] { ton.ende(); });
    an.join();
    aus.join();
    // Checked while `ton` still exists, so its destructor cannot hide an input that ende() missed.
    ASSERT_EQ(anlage.offeneEingaben(), 0) << "Runde " << i;
  }
}

}  // namespace
