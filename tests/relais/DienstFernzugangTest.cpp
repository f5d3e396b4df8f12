// The service and its relay registration: the status it publishes, the
// "erlauben" switch, a taken ID, and stopping, against the stand-in relay.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Ersatzrelais.h"
#include "FalschePlattform.h"
#include "TestCa.h"
#include "app/Dienst.h"
#include "app/Protokoll.h"
#include "plattform/EigeneHauptschleife.h"

using namespace vok;
using namespace std::chrono_literals;
using test::Ersatzrelais;

namespace {

// Counts this process's threads by name through Linux's /proc, where each thread has a folder with
// its name in "comm". Only the start is compared, so one prefix covers a group of threads.
std::size_t fadenMit(const std::string& anfang) {
  std::size_t n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "comm");
    std::string name;
    std::getline(f, name);
    n += name.rfind(anfang, 0) == 0 ? 1 : 0;
  }
  return n;
}

class DienstFernzugang : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::TestCa::gemeinsam().ordner.empty());
    test::TestCa::gemeinsam().vertrauen();
    // The process ID keeps test programs that run at the same time out of each other's folders.
    ordner = std::filesystem::temp_directory_path() / ("vok-dienst-fern-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    setenv("XDG_DATA_HOME", ordner.c_str(), 1);
  }
  // The service stops first, and the loop's thread is joined before the service is released, since
  // queued tasks may still use it. The folder goes last, after the log has been waited for.
  void TearDown() override {
    if (dienst) dienst->anhalten();
    schleife.beenden();
    if (faden.joinable()) faden.join();
    dienst.reset();
    relais.reset();
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(ordner);
  }

  // Builds relay, service and loop thread in that order. The first `belegt` different IDs that
  // register are refused as taken.
  void starten(int belegt = 0) {
    Ersatzrelais::Einstellung e;
    e.zertifikat = test::TestCa::gemeinsam().zertifikat();
    e.schluessel = test::TestCa::gemeinsam().schluessel();
    e.belegteIds = belegt;
    relais = Ersatzrelais::starten(std::move(e));
    ASSERT_TRUE(relais);
    speicher = Einstellungen::oeffnen(ordner, "d");
    dienst = Dienst::erstellen(
        Dienst::Umgebung{schleife, plattform, speicher, nullptr, std::uint16_t{0}, std::uint16_t{0}});
    Fernzugang::Optionen o;
    o.zeiten.pause = 50ms;
    o.zeiten.idPause = 50ms;
    dienst->fernzugangVorgeben("localhost:" + std::to_string(relais->port()), o);
    // Registered before the service starts, so the first change is not missed. The states are kept
    // as a list, because a short one could pass between two looks.
    dienst->beobachten([this](Dienst::Feld f) {
      if (f == Dienst::Feld::server) {
        std::lock_guard lock(sperre);
        zustaende.push_back(dienst->server());
      }
    });
    dienst->starten();
    faden = std::thread([this] { schleife.laufen(); });
  }

  // Runs `f` on the loop and waits for it.
  template <class F>
  auto aufSchleife(F f) {
    // The task carries the result, or an exception, back to the caller. The loop must be running,
    // as get() blocks until the task has run.
    std::packaged_task<decltype(f())()> aufgabe(std::move(f));
    auto ergebnis = aufgabe.get_future();
    schleife.posten([&] { aufgabe(); });
    return ergebnis.get();
  }

  // Searches all states since the start, not just the latest. To wait for a value that has
  // occurred before, pass a higher n: the second "verbunden" needs n = 2.
  bool serverWird(const std::string& wert, std::size_t n = 1) {
    const auto ende = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < ende) {
      {
        std::lock_guard lock(sperre);
        if (static_cast<std::size_t>(std::count(zustaende.begin(), zustaende.end(), wert)) >= n) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path ordner;
  EigeneHauptschleife schleife;
  FalschePlattform plattform;
  std::shared_ptr<Einstellungen> speicher;
  std::shared_ptr<Dienst> dienst;
  std::unique_ptr<test::Ersatzrelais> relais;
  std::thread faden;
  std::mutex sperre;
  std::vector<std::string> zustaende;
};

TEST_F(DienstFernzugang, ErlaubenSchaltetDieAnmeldung) {
  starten();
  ASSERT_TRUE(serverWird("verbunden"));
  const auto id = aufSchleife([this] { return dienst->id(); });
  EXPECT_EQ(relais->angemeldet(), std::vector<std::string>{id});
  // The secret sent must be the one the service keeps, since the relay ties the ID to it.
  EXPECT_EQ(json::text(relais->letzteAnmeldung(), "geheim"), dienst->kennung().geheimnis());
  aufSchleife([this] { dienst->setzeErlauben(false); });
  ASSERT_TRUE(serverWird("getrennt"));
  EXPECT_TRUE(relais->warteAuf("abgemeldet " + id, 2s));
  aufSchleife([this] { dienst->setzeErlauben(true); });
  EXPECT_TRUE(serverWird("verbunden", 2));
}

TEST_F(DienstFernzugang, BelegteIdGibtDieNaechsteUndMeldetSichDamitAn) {
  // With 1, the relay refuses the first ID it sees and accepts the next one. The attempt counter
  // therefore ends at 1, with one refusal and only the new ID registered.
  starten(1);
  ASSERT_TRUE(serverWird("verbunden"));
  const auto id = aufSchleife([this] { return dienst->id(); });
  EXPECT_EQ(speicher->ganzzahl("idVersuch"), 1);
  EXPECT_EQ(id, dienst->kennung().id());
  EXPECT_EQ(relais->angemeldet(), std::vector<std::string>{id});
  EXPECT_EQ(relais->anzahl("abgelehnt "), 1u);
}

TEST_F(DienstFernzugang, AnhaltenBeendetDieFaedenDesRelais) {
  starten();
  ASSERT_TRUE(serverWird("verbunden"));
  // The relay runs in this process too, but its threads are named "vok.relais..." and do not match
  // the prefix.
  EXPECT_EQ(fadenMit("vok.fern"), 2u);
  dienst->anhalten();
  // Checked at once, so anhalten may return only when both threads are gone.
  EXPECT_EQ(fadenMit("vok.fern"), 0u);
  EXPECT_TRUE(relais->warteAuf("abgemeldet", 2s));
}

}  // namespace
