// The relay registration against the stand-in relay over real TLS (test CA),
// with a helper on the relay's helper side; pauses run on a fake clock where
// their sequence is the point, on short real timers elsewhere.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Ersatzrelais.h"
#include "FalscherZeitgeber.h"
#include "TestCa.h"
#include "helfer/RelaisZugang.h"
#include "netz/Fernzugang.h"
#include "netz/JsonRahmen.h"
#include "netz/Netz.h"

using namespace vok;
using namespace std::chrono_literals;
using test::Ersatzrelais;
using test::FalscherZeitgeber;
using Zustand = Fernzugang::Zustand;

namespace {

// Shared by fern() and helfer(), so the host registers under the same ID that the helper calls by
// default.
constexpr const char* kId = "123456789";

// Names of this process's threads right now.
std::vector<std::string> fadenNamen() {
  std::vector<std::string> namen;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this open. The read then fails and an empty name is
    // added, which matches no prefix that the tests ask for.
    std::ifstream f(t.path() / "comm");
    std::string n;
    std::getline(f, n);
    namen.push_back(n);
  }
  return namen;
}

// Counts by prefix, since rfind with position 0 matches only at the start. "vok.fern" therefore
// also counts "vok.fernping", which is why a running registration gives 2.
std::size_t fadenMit(const std::string& anfang) {
  std::size_t n = 0;
  for (const auto& name : fadenNamen()) n += name.rfind(anfang, 0) == 0 ? 1 : 0;
  return n;
}

bool bald(const std::function<bool()>& f, std::chrono::milliseconds zeit = 5s) {
  const auto ende = std::chrono::steady_clock::now() + zeit;
  while (std::chrono::steady_clock::now() < ende) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so that a condition that came true during the final sleep
  // still counts.
  return f();
}

// What the melder reported, in order.
class Meldungen {
 public:
  // Runs on the reporting thread while the test blocks in warte(), hence the lock. The signal goes
  // out after the lock is released, so the woken test does not run straight into it.
  void operator()(Zustand z) {
    {
      std::lock_guard lock(sperre_);
      liste_.push_back(z);
    }
    signal_.notify_all();
  }
  // Waits until `z` has been reported `n` times.
  bool warte(Zustand z, std::size_t n, std::chrono::milliseconds zeit = 10s) {
    // The count covers the whole list since construction, so `n` is cumulative: the second
    // `verbunden` is awaited with 2, not with another 1. A report that has already come returns at
    // once.
    std::unique_lock lock(sperre_);
    return signal_.wait_for(lock, zeit, [&] { return zaehlen(z) >= n; });
  }
  std::size_t anzahl(Zustand z) {
    std::lock_guard lock(sperre_);
    return zaehlen(z);
  }
  std::vector<Zustand> liste() {
    std::lock_guard lock(sperre_);
    return liste_;
  }

 private:
  // The caller must hold sperre_. Taking it here would block forever, because the mutex is not
  // recursive and both callers already own it.
  std::size_t zaehlen(Zustand z) const {
    return static_cast<std::size_t>(std::count(liste_.begin(), liste_.end(), z));
  }
  std::mutex sperre_;
  std::condition_variable signal_;
  std::vector<Zustand> liste_;
};

// Channels handed out by the registration; by default each is held open
// (as a session would) until the test or the peer closes it.
class Eingaenge {
 public:
  // Keeps the calling thread until the channel ends, just as a real session would. A test can thus
  // see from the thread's name and from beendet() who runs a call and when it is over.
  void operator()(std::shared_ptr<Kanal> k) {
    // Linux thread names have at most 15 characters and a terminator; pthread_getname_np refuses a
    // smaller buffer.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    {
      std::lock_guard lock(sperre_);
      // The list keeps a reference, so the channel object outlives its echo loop and warte() and
      // anzahl() count every channel ever handed out, not just the open ones.
      kanaele_.push_back(k);
      faeden_.push_back(name);
    }
    signal_.notify_all();
    // The session: echoes until the channel ends.
    while (auto d = k->lesenTeil(4096, std::nullopt))
      if (!k->schreiben(*d)) break;
    // Reached once reading yields nothing more or a write fails. The counter is atomic because
    // several calls can end at the same time, and here no lock is held.
    ++beendet_;
  }
  bool warte(std::size_t n, std::chrono::milliseconds zeit = 10s) {
    std::unique_lock lock(sperre_);
    return signal_.wait_for(lock, zeit, [&] { return kanaele_.size() >= n; });
  }
  std::size_t anzahl() {
    std::lock_guard lock(sperre_);
    return kanaele_.size();
  }
  std::vector<std::string> faeden() {
    std::lock_guard lock(sperre_);
    return faeden_;
  }
  int beendet() const { return beendet_; }

 private:
  std::mutex sperre_;
  std::condition_variable signal_;
  std::vector<std::shared_ptr<Kanal>> kanaele_;
  std::vector<std::string> faeden_;
  std::atomic<int> beendet_{0};
};

// A helper's channel through the relay echoes what it sends.
bool echo(Kanal& helfer, const std::string& text) {
  if (!helfer.schreiben(datenAus(text))) return false;
  // Asks for as many bytes as were sent, so anything the relay left in the stream ahead of the
  // echo makes the comparison fail.
  const auto zurueck = helfer.lesen(static_cast<std::int64_t>(text.size()), std::chrono::seconds(5));
  return zurueck && textAus(*zurueck) == text;
}

// Every test gets a relay of its own, and fern() ties a Fernzugang's callbacks to the recorders
// below. That Fernzugang is a local of the test body, so it is gone before the members its
// callbacks reach through `this`. Tests wait on the recorders or on the relay's event lines
// instead of guessing at times.
class FernzugangTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(test::TestCa::gemeinsam().ordner.empty());
    test::TestCa::gemeinsam().vertrauen();
  }

  void SetUp() override { relais = relaisStarten(); }

  // `belegt` is the number of distinct IDs the relay refuses as held by others. `fremd` swaps
  // certificate and key together, since a certificate only works with its own private key.
  static std::unique_ptr<Ersatzrelais> relaisStarten(int belegt = 0, bool fremd = false) {
    const auto& ca = test::TestCa::gemeinsam();
    Ersatzrelais::Einstellung e;
    e.zertifikat = fremd ? ca.fremdZertifikat() : ca.zertifikat();
    e.schluessel = fremd ? ca.fremdSchluessel() : ca.schluessel();
    e.belegteIds = belegt;
    // Less than the 10 s that helfer() allows, so when the host never accepts, the relay's limit
    // runs out before the helper's.
    e.helferFrist = 5s;
    auto r = Ersatzrelais::starten(std::move(e));
    EXPECT_TRUE(r);
    return r;
  }

  // Reads the port of the current relay. A test that replaces the relay must do so before calling
  // fern(), and one that destroys it must have saved the port.
  std::string adresse() const { return "localhost:" + std::to_string(relais->port()); }

  // Short real timers: a registration stays up through pings and pongs.
  static Fernzugang::Zeiten kurz() {
    Fernzugang::Zeiten z;
    // Twenty pings fit into the 2 s silence limit, so a few late pongs on a busy machine do not
    // end a registration.
    z.lebenszeichen = 100ms;
    z.stille = 2s;
    z.anmeldeAntwort = 2s;
    z.rufAntwort = 2s;
    // Doubling from here gives 50, 100, 200 and 400 ms, where the upper limit holds it. Even after
    // several failures a test waits less than half a second for the next attempt.
    z.pause = 50ms;
    z.idPause = 30ms;
    z.hoechstePause = 400ms;
    z.mindestDauer = 300ms;
    return z;
  }

  // The real lengths, with a fake clock that the test moves; reads that
  // would wait for silence get a long real limit.
  Fernzugang::Optionen mitFalschemZeitgeber() {
    Fernzugang::Optionen o;
    o.zeitgeber = uhr;
    o.zeiten.stille = 60s;
    return o;
  }

  // Builds the object but does not start it. An empty `adr` means the fixture's relay; adresse()
  // is not evaluated otherwise, so it also works after the relay is gone. The log callback is
  // always replaced by the recorder, while the other options pass through unchanged.
  std::unique_ptr<Fernzugang> fern(Fernzugang::Optionen o, std::string adr = "") {
    o.protokoll = [this](const std::string& z) {
      // Log lines come from the registration's threads while the test reads the list, so both
      // sides take this lock.
      std::lock_guard lock(protokollSperre);
      protokoll.push_back(z);
    };
    return std::make_unique<Fernzugang>(
        adr.empty() ? adresse() : adr, kId, "geheim-1", "VOK Remote macOS Client", "0.1.6",
        [this](std::shared_ptr<Kanal> k) { eingaenge(std::move(k)); }, [this](Zustand z) { meldungen(z); },
        std::move(o));
  }

  Fernzugang::Optionen mitKurzenZeiten() {
    Fernzugang::Optionen o;
    o.zeiten = kurz();
    return o;
  }

  // Blocks until the relay has answered the call. A failure becomes null and loses its reason;
  // tests that check the reason call ueberRelais() directly.
  std::shared_ptr<Kanal> helfer(const std::string& id = kId) {
    auto k = ueberRelais(adresse(), id, std::chrono::seconds(10));
    return k ? *k : nullptr;
  }

  std::size_t protokollZeilen() {
    std::lock_guard lock(protokollSperre);
    return protokoll.size();
  }

  // Held jointly by the test and the options. The test reads the length of a named thread's i-th
  // sleep with schlaf(), then moves the time on with vorstellen() to let that thread continue.
  std::shared_ptr<FalscherZeitgeber> uhr = std::make_shared<FalscherZeitgeber>();
  std::unique_ptr<Ersatzrelais> relais;
  Meldungen meldungen;
  Eingaenge eingaenge;
  std::mutex protokollSperre;
  std::vector<std::string> protokoll;
};

TEST_F(FernzugangTest, MeldetSichAnHaeltDieAnmeldungUndNimmtRufeAn) {
  auto f = fern(mitKurzenZeiten());
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  EXPECT_TRUE(f->verbunden());
  EXPECT_TRUE(relais->warteAuf(std::string("angemeldet ") + kId, 2s));
  // The whole object is compared, so an additional field fails the test just as a missing one
  // does.
  const auto da = relais->letzteAnmeldung();
  EXPECT_EQ(da, (json::Objekt{{"t", "da"},
                              {"id", kId},
                              {"geheim", "geheim-1"},
                              {"programm", "VOK Remote macOS Client"},
                              {"version", "0.1.6"}}));
  // Pings every 100 ms keep it up past the 2 s silence limit.
  EXPECT_TRUE(relais->warteAuf(std::string("ping ") + kId, 2s));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(relais->anzahl("abgemeldet"), 0u);
  // About 25 pings fit into the 2.5 s; asking for 10 leaves room for a slow machine.
  EXPECT_GE(relais->anzahl("ping"), 10u);

  auto k = helfer();
  ASSERT_TRUE(k);
  ASSERT_TRUE(eingaenge.warte(1));
  EXPECT_TRUE(echo(*k, "hallo durch das Relais"));
  // The handler blocks in its echo loop, so it has to run on a thread of its own; on the
  // registration's thread it would stop the reading of further frames.
  EXPECT_EQ(eingaenge.faeden().at(0), "vok.ruf");
  EXPECT_EQ(meldungen.liste(), std::vector<Zustand>{Zustand::verbunden});
}

TEST_F(FernzugangTest, RueckzugBeiUnerreichbaremServer) {
  // A port nobody listens on any more.
  const auto port = relais->port();
  // The destructor closes the listening socket. The port had to be read first, and fern() needs
  // the address spelled out because adresse() would use the relay that is now gone.
  relais.reset();
  auto f = fern(mitFalschemZeitgeber(), "localhost:" + std::to_string(port));
  f->starten();
  for (std::size_t i = 0; i < 8; ++i) {
    const auto s = uhr->schlaf("vok.fern", i);
    ASSERT_TRUE(s) << "Pause " << i;
    // Doubles from 3 s up to the limit: the sixth value would be 96 s and is held at 60 s, as are
    // all later ones.
    const std::chrono::milliseconds erwartet[] = {3s, 6s, 12s, 24s, 48s, 60s, 60s, 60s};
    EXPECT_EQ(*s, erwartet[i]) << "Pause " << i;
    // Moving the clock by exactly the requested length ends this pause and no later one, so index
    // i + 1 is the sleep after the next failed attempt.
    uhr->vorstellen(*s);
  }
  EXPECT_TRUE(meldungen.liste().empty());
}

// Attempts that never lead to a confirmed registration back off alike and
// report nothing.
TEST_F(FernzugangTest, FehlgeschlageneVersucheWeichenZurueck) {
  struct Fall {
    const char* name;
    std::function<void(Ersatzrelais&)> einrichten;
    bool fremdesZertifikat = false;
    std::string ablehnung;  // the relay's event
  };
  const std::vector<Fall> faelle = {
      {"andere Ablehnung", [](Ersatzrelais& r) { r.ablehnen("wartung"); }, false, "abgelehnt"},
      {"Antwort kein JSON", [](Ersatzrelais& r) { r.kaputt(true); }, false, "da"},
      {"keine Antwort", [](Ersatzrelais& r) { r.stumm(true); }, false, "da"},
      {"fremdes Zertifikat", [](Ersatzrelais&) {}, true, ""},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // A fresh relay for each case, so the event counts begin at zero and no switch carries over.
    // The fixture's own relay is idle here.
    auto r = relaisStarten(0, fall.fremdesZertifikat);
    fall.einrichten(*r);
    // Sleeps are counted per clock; a shared one would carry the indices of the previous case into
    // this one.
    auto zeitHier = std::make_shared<FalscherZeitgeber>();
    Fernzugang::Optionen o;
    o.zeitgeber = zeitHier;
    // Waiting for the answer runs in real time, unlike the pauses. The silent relay therefore
    // costs 300 ms per attempt, three times.
    o.zeiten.anmeldeAntwort = 300ms;
    Meldungen m;
    // The recorder holds a mutex and cannot be copied, hence std::ref; declared before `f`, it
    // also outlives it. No handler for channels is needed, as no attempt gets as far as a call.
    Fernzugang f("localhost:" + std::to_string(r->port()), kId, "g", "p", "v", nullptr, std::ref(m), o);
    f.starten();
    for (std::size_t i = 0; i < 3; ++i) {
      const auto s = zeitHier->schlaf("vok.fern", i);
      ASSERT_TRUE(s);
      // 3000 shifted by i gives 3, 6 and 12 s.
      EXPECT_EQ(*s, std::chrono::milliseconds(3000 << i));
      if (!fall.ablehnung.empty()) {
        // When pause i begins, attempts 0 to i have reached the relay, so exactly i + 1 lines are
        // due. The foreign certificate has no event to count and is skipped.
        EXPECT_EQ(r->anzahl(fall.ablehnung), i + 1);
      }
      zeitHier->vorstellen(*s);
    }
    // Stops the threads before the list is checked, so no late report can slip in after the
    // comparison.
    f.anhalten();
    EXPECT_TRUE(m.liste().empty());
  }
}

TEST_F(FernzugangTest, BelegteIdWirdAlle2SekundenGemeldetBisDieIdWechselt) {
  relais = relaisStarten(1);
  auto f = fern(mitFalschemZeitgeber());
  f->starten();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto s = uhr->schlaf("vok.fern", i);
    ASSERT_TRUE(s);
    // Stays at 2 s each time: a held ID does not take part in the doubling.
    EXPECT_EQ(*s, 2s);
    EXPECT_EQ(meldungen.anzahl(Zustand::idBelegt), i + 1);
    // Changed while the loop is in its third pause and before the clock moves, so the fourth
    // attempt already carries the new ID. The relay holds back only the first distinct ID it sees,
    // so this one is accepted.
    if (i == 2) f->id("987654321");
    uhr->vorstellen(*s);
  }
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  EXPECT_EQ(relais->angemeldet(), std::vector<std::string>{"987654321"});
  EXPECT_EQ(relais->anzahl(std::string("abgelehnt ") + kId + " id"), 3u);
  // A refusal is not the end of a registration, so only `idBelegt` may have been reported before
  // `verbunden`.
  EXPECT_EQ(meldungen.anzahl(Zustand::getrennt), 0u);
}

// A confirmed registration that ends reports `getrennt` once and retries
// after 3 s; one that ended within 30 s counts as a failure, so a flapping
// relay meets a growing pause.
TEST_F(FernzugangTest, GetrenntEinmalUndKurzeAnmeldungenWeichenZurueck) {
  auto f = fern(mitFalschemZeitgeber());
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  // 31 s registered (the keep-alive goes out at 30 s), then dropped.
  ASSERT_TRUE(uhr->schlaf("vok.fernping", 0));
  // The keep-alive must already be asleep, as checked above; a sleep begun after the jump would
  // run from the new time and send no ping.
  uhr->vorstellen(31s);
  ASSERT_TRUE(relais->warteAuf(std::string("ping ") + kId, 5s));
  relais->trennen();
  ASSERT_TRUE(meldungen.warte(Zustand::getrennt, 1));
  const auto erste = uhr->schlaf("vok.fern", 0);
  ASSERT_TRUE(erste);
  // 31 s is past the 30 s that make a registration count as successful, so the pause starts at its
  // shortest.
  EXPECT_EQ(*erste, 3s);
  uhr->vorstellen(3s);
  // Two short ones: 6 s, then 12 s.
  for (std::size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(meldungen.warte(Zustand::verbunden, i + 1));
    // The host's report alone is not enough: trennen() only reaches registrations the relay has
    // already listed.
    ASSERT_TRUE(bald([&] { return relais->angemeldet().size() == 1; }));
    relais->trennen();
    const auto s = uhr->schlaf("vok.fern", i);
    ASSERT_TRUE(s);
    // By the fake clock these registrations last no time at all, so each counts as a failure: 3000
    // shifted by 1 and 2 gives 6 and 12 s.
    EXPECT_EQ(*s, std::chrono::milliseconds(3000 << i));
    uhr->vorstellen(*s);
  }
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 4));
  EXPECT_EQ(
      meldungen.liste(),
      (std::vector<Zustand>{Zustand::verbunden, Zustand::getrennt, Zustand::verbunden, Zustand::getrennt,
                            Zustand::verbunden, Zustand::getrennt, Zustand::verbunden}));
}

TEST_F(FernzugangTest, StillerServerWirdAufgegeben) {
  auto o = mitKurzenZeiten();
  // Five ping intervals, so one missing pong does not end the registration but lasting silence
  // does.
  o.zeiten.stille = 500ms;
  auto f = fern(o);
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  // Pings go unanswered from now on.
  relais->stumm(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(meldungen.warte(Zustand::getrennt, 1, 5s));
  // The silence counts from the last thing received, which may be up to one ping interval of 100
  // ms before `start`; 500 less 100 leaves 400 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  // The switch also holds back registration answers, so the host could not register again while it
  // is on.
  relais->stumm(false);
  EXPECT_TRUE(meldungen.warte(Zustand::verbunden, 2));
}

// Frames on the registration connection: ignored, or the end of the registration.
TEST_F(FernzugangTest, RahmenVomServer) {
  // The announced length is independent of the content, so a frame can lie about its size.
  // 0xFFFFFFFF fills all 32 bits and reads as -1 when taken as signed.
  const auto mitLaenge = [](std::int64_t n, const std::string& inhalt) {
    Daten d;
    Netz::anhaengen32(d, static_cast<std::size_t>(n));
    d.insert(d.end(), inhalt.begin(), inhalt.end());
    return d;
  };
  const auto frame = [&](const std::string& text) {
    return mitLaenge(static_cast<std::int64_t>(text.size()), text);
  };
  // {"t":"x","f":"..."} of exactly 16384 bytes.
  const std::string randvoll = R"({"t":"x","f":")" + std::string(16384 - 16, 'f') + R"("})";
  // The fixed text takes 16 bytes, 14 before the filler and 2 after it, so the frame sits exactly
  // on the largest length still accepted.
  ASSERT_EQ(randvoll.size(), 16384u);
  struct Fall {
    const char* name;
    Daten bytes;
    bool endet;
  };
  const std::vector<Fall> faelle = {
      {"unbekannter Typ", frame(R"({"t":"neu","x":1})"), false},
      {"Ruf ohne Sitzung", frame(R"({"t":"ruf"})"), false},
      {"Ruf mit Zahl als Sitzung", frame(R"({"t":"ruf","sitzung":5})"), false},
      {"kein Objekt", frame("[1,2]"), false},
      {"kein JSON", frame("{\"t\":\"ruf\",\"sitz"), false},
      {"16384 Bytes", frame(randvoll), false},
      {"16385 Bytes angekuendigt", mitLaenge(16385, std::string(16385, 'x')), true},
      {"Laenge 0", mitLaenge(0, ""), true},
      {"negative Laenge", mitLaenge(0xFFFFFFFF, ""), true},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    auto r = relaisStarten();
    Meldungen m;
    Fernzugang f("localhost:" + std::to_string(r->port()), kId, "g", "p", "v", nullptr, std::ref(m),
                 mitKurzenZeiten());
    f.starten();
    ASSERT_TRUE(m.warte(Zustand::verbunden, 1));
    if (fall.endet) {
      // The host may close after the length and before the rest is written,
      // so the relay's write can fail; the host's end is what counts.
      r->sendenRoh(fall.bytes);
      EXPECT_TRUE(m.warte(Zustand::getrennt, 1, 3s));
      EXPECT_TRUE(r->warteAuf("abgemeldet", 3s));
    } else {
      ASSERT_EQ(r->sendenRoh(fall.bytes), 1);
      // The loop reads on: a call after it is answered.
      ASSERT_EQ(r->senden(json::Objekt{{"t", "ruf"}, {"sitzung", "probe"}}), 1);
      EXPECT_TRUE(r->warteAuf("annehmen probe", 3s));
      // Just the probe opened an accept connection; a call with a missing or numeric session must
      // not open one. The relay has no helper waiting for the probe, so the null channel handler
      // is not reached.
      EXPECT_EQ(r->anzahl("annehmen"), 1u);
      EXPECT_EQ(m.anzahl(Zustand::getrennt), 0u);
    }
  }
}

TEST_F(FernzugangTest, GescheiterteAnnahmeVerwirftNurDenRuf) {
  auto f = fern(mitKurzenZeiten());
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  relais->annahmeAblehnen(true);
  // The host's failed accept also ends the waiting helper's call, and with a reason instead of a
  // timeout.
  EXPECT_EQ(ueberRelais(adresse(), kId, std::chrono::seconds(10)).grund(), "abgelehnt");
  // A call for a session the relay does not know.
  relais->senden(json::Objekt{{"t", "ruf"}, {"sitzung", "unbekannt"}});
  EXPECT_TRUE(relais->warteAuf("annahme-abgelehnt unbekannt", 3s));
  relais->annahmeAblehnen(false);
  auto k = helfer();
  ASSERT_TRUE(k);
  EXPECT_TRUE(echo(*k, "weiter"));
  // Neither of the two failed accepts got as far as the handler; only the last call did.
  EXPECT_EQ(eingaenge.anzahl(), 1u);
  EXPECT_EQ(meldungen.liste(), std::vector<Zustand>{Zustand::verbunden});
}

TEST_F(FernzugangTest, ZweiRufeZweiUnabhaengigeVerbindungen) {
  auto f = fern(mitKurzenZeiten());
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  // helfer() blocks until its call is through, so each runs on its own thread to make the two
  // calls overlap.
  auto a = std::async(std::launch::async, [&] { return helfer(); });
  auto b = std::async(std::launch::async, [&] { return helfer(); });
  auto ka = a.get(), kb = b.get();
  ASSERT_TRUE(ka && kb);
  ASSERT_TRUE(eingaenge.warte(2));
  EXPECT_EQ(f->rufe(), 2);
  EXPECT_TRUE(echo(*ka, "erster"));
  EXPECT_TRUE(echo(*kb, "zweiter"));
  // One ends, the other goes on.
  ka->schliessen();
  ASSERT_TRUE(bald([&] { return eingaenge.beendet() == 1; }));
  EXPECT_TRUE(echo(*kb, "noch da"));
  // The handler counts its end before it returns, and the call is only taken off afterwards, so
  // rufe() may lag behind beendet() and is polled.
  EXPECT_TRUE(bald([&] { return f->rufe() == 1; }));
}

TEST_F(FernzugangTest, GleichzeitigeRufeSindBegrenzt) {
  auto o = mitKurzenZeiten();
  o.maxRufe = 2;
  auto f = fern(o);
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  auto k1 = helfer(), k2 = helfer();
  ASSERT_TRUE(k1 && k2);
  ASSERT_TRUE(eingaenge.warte(2));
  const auto flut = [&](const std::string& name) {
    for (int i = 0; i < 20; ++i)
      relais->senden(json::Objekt{{"t", "ruf"}, {"sitzung", name + std::to_string(i)}});
  };
  flut("a");
  // A frame after the flood shows the loop has read it all.
  relais->senden(json::Objekt{{"t", "ruf"}, {"sitzung", "danach"}});
  // That something does not happen cannot be waited for; the pause gives a wrongly accepted call
  // time to show up at the relay.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relais->anzahl("annehmen"), 2u);
  EXPECT_EQ(f->rufe(), 2);
  // 21 calls were dropped, yet only the first of them is logged, so a flood cannot fill the log.
  EXPECT_EQ(protokollZeilen(), 1u);
  // Below the limit calls are accepted again; the next flood is logged again.
  k1->schliessen();
  // The place must be free before the next helper calls, or its call would be dropped like the
  // flood.
  ASSERT_TRUE(bald([&] { return f->rufe() == 1; }));
  auto k3 = helfer();
  ASSERT_TRUE(k3);
  EXPECT_TRUE(echo(*k3, "wieder"));
  flut("b");
  EXPECT_TRUE(bald([&] { return protokollZeilen() == 2u; }));
  EXPECT_EQ(fadenMit("vok.ruf"), 2u);
  // Held to the end of the test for the direct access below; protokollZeilen() takes the same lock
  // and must not be called from here on.
  std::lock_guard lock(protokollSperre);
  EXPECT_EQ(protokoll.at(0), "Warnung: mehr als 2 Rufe vom VOK-Server zugleich, weitere werden verworfen");
}

TEST_F(FernzugangTest, AusschaltenBeendetDieAnmeldungSofort) {
  auto o = mitKurzenZeiten();
  // With these lengths neither silence nor a keep-alive can end the registration during the test,
  // so a quick end can only come from aktiv(false).
  o.zeiten.stille = 60s;
  o.zeiten.lebenszeichen = 30s;
  auto f = fern(o);
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  const auto start = std::chrono::steady_clock::now();
  f->aktiv(false);
  ASSERT_TRUE(meldungen.warte(Zustand::getrennt, 1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(relais->warteAuf("abgemeldet", 2s));
  // No call reaches the host while it is switched off.
  EXPECT_EQ(ueberRelais(adresse(), kId, std::chrono::seconds(10)).grund(), "unbekannt");
  std::this_thread::sleep_for(300ms);
  // 300 ms is six times the shortest pause, so a loop that kept trying would have sent a second
  // registration by now.
  EXPECT_EQ(relais->anzahl("da "), 1u);
  f->aktiv(true);
  EXPECT_TRUE(meldungen.warte(Zustand::verbunden, 2));
}

TEST_F(FernzugangTest, AnhaltenSchliesstAllesUndWartetAufDieFaeden) {
  auto f = fern(mitKurzenZeiten());
  f->starten();
  // A second start must not add threads, which the count of 2 below confirms.
  f->starten();
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));
  EXPECT_EQ(fadenMit("vok.fern"), 2u);  // the loop and the keep-alive
  auto k = helfer();
  ASSERT_TRUE(k);
  ASSERT_TRUE(eingaenge.warte(1));
  EXPECT_EQ(fadenMit("vok.ruf"), 1u);

  const auto start = std::chrono::steady_clock::now();
  f->anhalten();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(f->laeuft());
  // Checked without polling: anhalten() may only return after the handler has finished, so the
  // count must already be there.
  EXPECT_EQ(eingaenge.beendet(), 1);
  EXPECT_EQ(fadenMit("vok.fern"), 0u);
  EXPECT_EQ(fadenMit("vok.ruf"), 0u);
  EXPECT_EQ(meldungen.liste(), (std::vector<Zustand>{Zustand::verbunden, Zustand::getrennt}));
  // The helper's side ends with the session.
  EXPECT_FALSE(k->lesen(1, std::chrono::seconds(5)));
  // Stopping is final; a later start brings up no threads.
  f->starten();
  EXPECT_EQ(fadenMit("vok.fern"), 0u);
}

// The keep-alive on a connection the relay no longer reads: the write fails,
// the channel closes and the (otherwise endless) read ends with it.
TEST_F(FernzugangTest, FehlschlagendesLebenszeichenBeendetDieAnmeldung) {
  std::mutex sperre;
  std::vector<Fd> gegenueber;
  auto o = mitFalschemZeitgeber();
  // Takes the place of the TLS connection: one end of a socket pair goes to the registration, the
  // other is kept so the test can play the relay. The lock is needed because this runs on the
  // registration's thread.
  o.kanalFuer = [&](std::string_view) -> std::shared_ptr<Kanal> {
    int paar[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) return nullptr;
    std::lock_guard lock(sperre);
    gegenueber.emplace_back(paar[1]);
    return std::make_shared<Kanal>(Fd(paar[0]));
  };
  auto f = fern(o);
  f->starten();
  ASSERT_TRUE(bald([&] {
    std::lock_guard lock(sperre);
    return !gegenueber.empty();
  }));
  // The channel owns and closes its descriptor, so it gets a duplicate. Both refer to the same
  // socket, which lets the test shut it down later through the original.
  auto server = std::make_shared<Kanal>(Fd(::dup(gegenueber.at(0).get())));
  ASSERT_TRUE(server->starten(std::chrono::seconds(1)));
  const auto magie = server->lesen(4, std::chrono::seconds(5));
  ASSERT_TRUE(magie);
  EXPECT_EQ(textAus(*magie), "VOKR");
  const auto da = JsonRahmen::lesen(*server, std::chrono::seconds(5));
  ASSERT_TRUE(da);
  EXPECT_EQ(json::text(*da, "t"), "da");
  ASSERT_TRUE(JsonRahmen::schreiben(*server, json::Objekt{{"ok", true}}));
  ASSERT_TRUE(meldungen.warte(Zustand::verbunden, 1));

  // The keep-alive is one write of length and JSON.
  ASSERT_TRUE(uhr->schlaf("vok.fernping", 0));
  uhr->vorstellen(30s);
  // Four bytes of length and the 12 bytes of the JSON text.
  const auto ping = server->lesen(4 + 12, std::chrono::seconds(5));
  ASSERT_TRUE(ping);
  // The length is little-endian, 12 as 0c 00 00 00. The explicit 16 keeps the string from ending
  // at the first zero byte.
  EXPECT_EQ(textAus(*ping), std::string("\x0c\0\0\0{\"t\":\"ping\"}", 16));

  ::shutdown(gegenueber.at(0).get(), SHUT_RD);
  // With its receiving side shut down, the peer makes the host's next write fail but sends no end
  // of stream, so the host's read alone would notice nothing. The second sleep must have begun
  // before the clock moves.
  ASSERT_TRUE(uhr->schlaf("vok.fernping", 1));
  uhr->vorstellen(30s);
  EXPECT_TRUE(meldungen.warte(Zustand::getrennt, 1, 5s));
  const auto s = uhr->schlaf("vok.fern", 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, 3s);
}

TEST(FernzugangRahmen, AnmeldeErgebnisUndRuf) {
  EXPECT_EQ(Fernzugang::anmeldeErgebnis(json::objekt(R"({"ok":true})")), "ok");
  EXPECT_EQ(Fernzugang::anmeldeErgebnis(json::objekt(R"({"ok":false,"grund":"id"})")), "id");
  // Only the boolean true counts as success. The string "true" does not, so the reason is
  // returned.
  EXPECT_EQ(Fernzugang::anmeldeErgebnis(json::objekt(R"({"ok":"true","grund":"x"})")), "x");
  EXPECT_EQ(Fernzugang::anmeldeErgebnis(json::objekt(R"({"ok":1})")), "");
  // A reason that is not text gives an empty string, the same as a missing one.
  EXPECT_EQ(Fernzugang::anmeldeErgebnis(json::objekt(R"({"ok":false,"grund":7})")), "");
  EXPECT_EQ(Fernzugang::ruf(json::objekt(R"({"t":"ruf","sitzung":"s1"})")), "s1");
  EXPECT_EQ(Fernzugang::ruf(json::objekt(R"({"t":"ruf"})")), std::nullopt);
  // The type is compared with regard to case.
  EXPECT_EQ(Fernzugang::ruf(json::objekt(R"({"t":"Ruf","sitzung":"s1"})")), std::nullopt);
}

}  // namespace
