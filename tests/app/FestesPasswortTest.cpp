// The fixed password of unattended access against a keyring fake that can
// stop answering or refuse.

#include "app/FestesPasswort.h"

#include <gtest/gtest.h>

#include <fstream>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Protokoll.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

class FestesPasswortTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1); }
  void TearDown() override {
    // Pending log lines have to be written before the variable stops pointing at this folder.
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }
  std::string log() {
    Protokoll::warten();
    std::ifstream f(Protokoll::datei());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Counts overlapping matches too, since the search goes on one character further: aa is found
  // twice in aaa.
  static std::size_t zaehlen(const std::string& text, const std::string& teil) {
    std::size_t n = 0;
    for (auto p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
    return n;
  }

  TempOrdner ordner;
  // Declared before fest, which is built on it and has to be destroyed first.
  FalscherSchluesselbund bund;
  FestesPasswort fest{bund};
};

TEST_F(FestesPasswortTest, AchtZeichenNichtAchtBytes) {
  struct Fall {
    const char* text;
    std::optional<std::string> erwartet;
  };
  // White space at both ends is removed before counting, and what counts is characters: geheim1
  // has seven and is refused.
  const Fall faelle[] = {
      {"  geheim12\t", "geheim12"}, {"geheim1", std::nullopt},
      {"äöüäöü", std::nullopt},  // six characters in twelve bytes
      {"äöüäöüäö", "äöüäöüäö"},     {" \t \t ", std::nullopt},
      {"a b c d ", std::nullopt},  // seven characters once trimmed
  };
  for (const auto& f : faelle) EXPECT_EQ(FestesPasswort::normalisiert(f.text), f.erwartet) << f.text;
}

TEST_F(FestesPasswortTest, SchluesselbundStoerungBehaeltDenLetztenWert) {
  bund.werte["festesPasswort"] = "geheim123";
  int gemeldet = 0;
  auto abo = fest.beobachten([&] { ++gemeldet; });
  EXPECT_TRUE(fest.neuLesen());
  EXPECT_EQ(fest.aktuell(), "geheim123");
  EXPECT_EQ(gemeldet, 1);
  // A keyring that stops answering is not a removed password: an unattended
  // helper must still get in. The warning is written once per streak.
  bund.erreichbar = false;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fest.neuLesen());
  EXPECT_EQ(fest.aktuell(), "geheim123");
  EXPECT_EQ(gemeldet, 1);
  EXPECT_EQ(zaehlen(log(), "Warnung: Schlüsselbund nicht erreichbar"), 1u);
  bund.erreichbar = true;
  bund.werte.erase("festesPasswort");
  // The return value says whether the keyring answered, not whether it holds a password.
  EXPECT_TRUE(fest.neuLesen());  // really gone now
  EXPECT_EQ(fest.aktuell(), "");
  bund.erreichbar = false;
  // The successful read in between ended the first streak, so this failure is logged again.
  fest.neuLesen();
  EXPECT_EQ(zaehlen(log(), "Warnung: Schlüsselbund nicht erreichbar"), 2u);
}

TEST_F(FestesPasswortTest, EntfernenMeldetDieVerweigerung) {
  // An empty result from setzen() means success, unlike entfernen(), where true does.
  ASSERT_FALSE(fest.setzen("geheim123"));
  bund.erreichbar = false;
  EXPECT_FALSE(fest.entfernen());
  EXPECT_EQ(fest.aktuell(), "geheim123");  // still stored, so still in force
  bund.erreichbar = true;
  EXPECT_TRUE(fest.entfernen());
  EXPECT_EQ(fest.aktuell(), "");
  EXPECT_EQ(bund.werte.count("festesPasswort"), 0u);
  EXPECT_NE(log().find("Fehler: festes Passwort nicht entfernt"), std::string::npos);
}

TEST_F(FestesPasswortTest, NachlesenBemerktAenderungenAusEinemAnderenProzess) {
  // The observer may be called from the thread that rereads, so the counter is atomic.
  std::atomic<int> gemeldet{0};
  auto abo = fest.beobachten([&] { ++gemeldet; });
  ASSERT_TRUE(fest.nachlesen(20ms));
  // Written past fest, as another process would do, so the rereading every 20 ms is what has to
  // find it.
  bund.schreiben("festesPasswort", std::string("vom-befehl-1"));
  // The wait ends after 3 seconds, so a change that goes unnoticed fails the checks below instead
  // of hanging the test.
  const auto bis = std::chrono::steady_clock::now() + 3s;
  while (fest.aktuell() != "vom-befehl-1" && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fest.aktuell(), "vom-befehl-1");
  EXPECT_GE(gemeldet.load(), 1);
}

}  // namespace
