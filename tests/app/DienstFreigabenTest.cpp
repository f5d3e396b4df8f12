// Requesting the permissions, the stale-entry and reset paths, a grant seen
// while running and the restart it leads to, on a desktop like X11 (nothing
// to open, nothing remembered) and on one that asks the user and remembers
// grants (the fake platform's `wege`).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "app/Dienst.h"
#include "app/Protokoll.h"
#include "plattform/EigeneHauptschleife.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

class DienstFreigaben : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1);
    plattform.bildschirm = false;
    plattform.steuerung = false;
  }
  void TearDown() override {
    if (d) d->anhalten();
    Protokoll::warten();
    ::unsetenv("XDG_DATA_HOME");
  }

  void erstellen() {
    Dienst::Umgebung u{schleife, plattform,        Einstellungen::oeffnen(ordner.pfad(), "neu"),
                       {},       std::uint16_t{0}, std::uint16_t{0}};
    u.neustart = [this](const std::filesystem::path&) { ++neustarts; };
    d = Dienst::erstellen(std::move(u));
    d->setzeFensterhaken({{}, {}, [this](HinweisDaten h) { hinweise.push_back(std::move(h)); }});
  }
  // Runs the loop for `dauer`.
  void laufen(std::chrono::milliseconds dauer) {
    schleife.nach(dauer, [this] { schleife.beenden(); });
    schleife.laufen();
  }
  std::string log() {
    Protokoll::warten();
    std::ifstream f(Protokoll::datei());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  bool imLog(const std::string& zeile) { return log().find(zeile) != std::string::npos; }

  TempOrdner ordner;
  EigeneHauptschleife schleife;
  FalschePlattform plattform;
  std::shared_ptr<Dienst> d;
  std::vector<HinweisDaten> hinweise;
  int neustarts = 0;
};

}  // namespace

TEST_F(DienstFreigaben, X11PrueftErneutUndSagtWarum) {
  erstellen();
  plattform.grund = "xtest";
  d->steuerungFreigeben();
  laufen(50ms);
  ASSERT_EQ(hinweise.size(), 1u);
  EXPECT_EQ(hinweise[0].titel, "Bedienungshilfen nicht möglich");
  EXPECT_EQ(hinweise[0].symbol, "exclamationmark.shield");
  EXPECT_FALSE(hinweise[0].dauer);
  EXPECT_TRUE(imLog("Hinweis: Bedienungshilfen nicht möglich (X-Server ohne XTEST)"));
  // No page to open, nothing that needs a restart.
  EXPECT_EQ(plattform.seiten, std::vector<FreigabeArt>{FreigabeArt::steuerung});
  EXPECT_FALSE(d->neustartNoetig());

  // The screen asked twice: the reason each time, and where a stale entry
  // would be suspected only the log line that there is none.
  plattform.grund = "pixel";
  d->bildschirmFreigeben();
  d->bildschirmFreigeben();
  laufen(1500ms);
  ASSERT_EQ(hinweise.size(), 3u);
  EXPECT_EQ(hinweise[1].titel, "Bildschirmaufnahme nicht möglich");
  EXPECT_EQ(hinweise[1].text,
            "Der X-Server gibt keine Bildpunkte heraus. Ohne sie sieht der Helfer deinen "
            "Bildschirm nicht.");
  EXPECT_TRUE(imLog("Bildschirmaufnahme angefragt\n"));
  EXPECT_TRUE(imLog("Hinweis: Freigabe Bildschirmaufnahme fehlt, aber es gibt keinen gemerkten Eintrag"));
  EXPECT_FALSE(imLog("fehlt trotz Eintrag (veralteter Eintrag?)"));
  EXPECT_EQ(d->speicher().wahrheit("bildschirmAngefragt"), std::optional<bool>(true));
  EXPECT_FALSE(d->neustartNoetig());

  d->steuerungZuruecksetzen();
  laufen(700ms);
  EXPECT_TRUE(imLog("Bedienungshilfen-Eintrag nicht zurückgesetzt: kein gemerkter Eintrag, nichts zu tun"));
  EXPECT_EQ(plattform.zurueckgesetzt, std::vector<FreigabeArt>{FreigabeArt::steuerung});
  EXPECT_EQ(plattform.anfragen.size(), 3u);  // the reset asked nothing again

  // Granted while running: recognised without a restart.
  plattform.bildschirm = true;
  d->freigabenPruefen();
  EXPECT_TRUE(d->bildschirmFrei());
  EXPECT_FALSE(d->speicher().wert("bildschirmAngefragt"));
  EXPECT_TRUE(imLog("Freigabe Bildschirmaufnahme erkannt\n"));
  laufen(3s);
  EXPECT_EQ(neustarts, 0);
}

TEST_F(DienstFreigaben, DesktopMitEintraegenUndNeustart) {
  plattform.wege = {true, true, true};
  erstellen();
  d->bildschirmFreigeben();
  EXPECT_TRUE(d->neustartNoetig());
  EXPECT_TRUE(imLog("Bildschirmaufnahme angefragt, Systemeinstellungen › Bildschirmaufnahme geöffnet"));
  // Asked again while still refused: the stale-entry notice 1.2 s later.
  d->bildschirmFreigeben();
  laufen(1000ms);
  auto veraltet = [&] {
    int n = 0;
    for (auto& h : hinweise) n += h.titel == "Bildschirmaufnahme fehlt trotz Eintrag" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(veraltet(), 0);
  laufen(500ms);
  ASSERT_EQ(veraltet(), 1);
  const auto& h = hinweise.back();
  ASSERT_EQ(h.knoepfe.size(), 1u);
  EXPECT_EQ(h.knoepfe[0].titel, "Einstellungen öffnen");
  EXPECT_TRUE(h.knoepfe[0].haupt);
  plattform.seiten.clear();
  h.knoepfe[0].aktion();
  EXPECT_EQ(plattform.seiten, std::vector<FreigabeArt>{FreigabeArt::bildschirm});

  // Resetting the input entry opens its page again half a second later.
  plattform.seiten.clear();
  d->steuerungZuruecksetzen();
  EXPECT_TRUE(imLog("Bedienungshilfen-Eintrag zurückgesetzt (Status 0)"));
  EXPECT_TRUE(plattform.seiten.empty());
  laufen(700ms);
  EXPECT_EQ(plattform.seiten, std::vector<FreigabeArt>{FreigabeArt::steuerung});

  // Granted while running: a 3-second notice, then the restart.
  hinweise.clear();
  plattform.bildschirm = true;
  d->freigabenPruefen();
  ASSERT_EQ(hinweise.size(), 1u);
  EXPECT_EQ(hinweise[0].symbol, "checkmark.shield");
  EXPECT_EQ(hinweise[0].dauer, std::optional<std::chrono::milliseconds>(3s));
  EXPECT_TRUE(imLog("Freigabe Bildschirmaufnahme erkannt, VOK Remote macOS Client startet neu"));
  laufen(2000ms);
  EXPECT_EQ(neustarts, 0);
  laufen(1000ms);
  EXPECT_EQ(neustarts, 1);
}

TEST_F(DienstFreigaben, AlteAnfrageBeimStartOhneGemerkteEintraege) {
  {
    auto s = Einstellungen::oeffnen(ordner.pfad(), "neu");
    s->setzen("bildschirmAngefragt", true);
    s->warten();
  }
  plattform.wege = {true, true, true};
  erstellen();
  d->starten();
  laufen(1500ms);
  EXPECT_TRUE(hinweise.empty());
  laufen(1000ms);
  ASSERT_EQ(hinweise.size(), 1u);
  EXPECT_EQ(hinweise[0].titel, "Bildschirmaufnahme fehlt trotz Eintrag");
  EXPECT_TRUE(d->hinweisVeraltetGezeigt());
}
