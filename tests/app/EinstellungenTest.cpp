#include "app/Einstellungen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "TempOrdner.h"
#include "app/Protokoll.h"

using namespace vok;

TEST(Einstellungen, WerteUeberlebenNeustart) {
  TempOrdner t;
  const Wert::Woerterbuch verschachtelt{{"a", Wert(Wert::Liste{1, "zwei", 3.5})}, {"b", Wert(false)}};
  {
    auto e = Einstellungen::oeffnen(t.pfad(), "dom");
    EXPECT_TRUE(e->setzen("wahr", true));
    EXPECT_TRUE(e->setzen("zahl", std::int64_t{-7}));
    EXPECT_TRUE(e->setzen("gross", std::int64_t{1} << 40));
    EXPECT_TRUE(e->setzen("text", "Grüße | <&>"));
    EXPECT_TRUE(e->setzen("kommazahl", 0.25));
    EXPECT_TRUE(e->setzen("daten", Daten{0, 1, 255}));
    EXPECT_TRUE(e->setzen("datum", Datum{12345}));
    EXPECT_TRUE(e->setzen("baum", verschachtelt));
    EXPECT_TRUE(e->setzen("weg", 1));
    EXPECT_TRUE(e->entfernen("weg"));
  }
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_EQ(e->wahrheit("wahr"), true);
  EXPECT_EQ(e->ganzzahl("zahl"), -7);
  EXPECT_EQ(e->ganzzahl("gross"), std::int64_t{1} << 40);
  EXPECT_EQ(e->text("text"), "Grüße | <&>");
  EXPECT_EQ(e->wert("kommazahl"), Wert(0.25));
  EXPECT_EQ(e->wert("daten"), Wert(Daten{0, 1, 255}));
  EXPECT_EQ(e->wert("datum"), Wert(Datum{12345}));
  EXPECT_EQ(e->wert("baum"), Wert(verschachtelt));
  EXPECT_FALSE(e->wert("weg"));
}

TEST(Einstellungen, FalscherTypGiltAlsFehlend) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  e->setzen("wachHalten", "ja");
  e->setzen("idVersuch", true);
  e->setzen("passwort", std::int64_t{5});
  EXPECT_FALSE(e->wahrheit("wachHalten"));
  EXPECT_FALSE(e->ganzzahl("idVersuch"));
  EXPECT_FALSE(e->text("passwort"));
  EXPECT_TRUE(e->wert("wachHalten"));
}

TEST(Einstellungen, KaputteDateiWirdBeiseitegelegtUndNichtUeberschrieben) {
  TempOrdner t;
  setenv("XDG_DATA_HOME", t.pfad().c_str(), 1);
  const std::string muell = "<?xml version=\"1.0\"?><plist><dict><key>x</key>";
  {
    std::ofstream f(t.pfad() / "dom.plist");
    f << muell;
  }
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_FALSE(e->wert("x"));
  EXPECT_TRUE(e->setzen("neu", 1));

  int beiseite = 0;
  for (const auto& eintrag : std::filesystem::directory_iterator(t.pfad())) {
    const auto name = eintrag.path().filename().string();
    if (name.rfind("dom.plist.unlesbar-", 0) != 0) continue;
    ++beiseite;
    std::ifstream f(eintrag.path());
    std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inhalt, muell);
  }
  EXPECT_EQ(beiseite, 1);
  EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->ganzzahl("neu"), 1);

  Protokoll::warten();
  std::ifstream log(Protokoll::datei());
  std::string zeilen((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(zeilen.find("unlesbar, beiseitegelegt als dom.plist.unlesbar-"), std::string::npos);
  unsetenv("XDG_DATA_HOME");
}

TEST(Einstellungen, KeineHalbeDateiBeiSchreibfehler) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  ASSERT_TRUE(e->setzen("a", 1));
  // A temporary file that cannot be created stands in for a full disk.
  std::filesystem::create_directory(t.pfad() / "dom.plist.neu");
  EXPECT_FALSE(e->setzen("b", 2));
  EXPECT_EQ(e->ganzzahl("b"), 2);  // kept for this run
  auto neu = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_EQ(neu->ganzzahl("a"), 1);
  EXPECT_FALSE(neu->ganzzahl("b"));
}

TEST(Einstellungen, ParallelesSchreibenVerliertNichts) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  std::vector<std::thread> faeden;
  for (int f = 0; f < 4; ++f)
    faeden.emplace_back([&, f] {
      for (int i = 0; i < 25; ++i) e->setzen("k" + std::to_string(f) + "_" + std::to_string(i), i);
    });
  for (auto& f : faeden) f.join();
  EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->alle().size(), 100u);
}

TEST(Einstellungen, VorhandeneOeffnenNurMitDatei) {
  TempOrdner t;
  EXPECT_EQ(Einstellungen::vorhandeneOeffnen(t.pfad(), "alt"), nullptr);
  Einstellungen::oeffnen(t.pfad(), "alt")->setzen("passwort", "abc");
  auto alt = Einstellungen::vorhandeneOeffnen(t.pfad(), "alt");
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->text("passwort"), "abc");
}

TEST(Einstellungen, ImHintergrundGeschriebenNichtsVerloren) {
  TempOrdner t;
  {
    auto e = Einstellungen::oeffnen(t.pfad(), "dom");
    e->imHintergrundSchreiben();
    std::vector<std::thread> faeden;
    for (int f = 0; f < 4; ++f)
      faeden.emplace_back([&, f] {
        for (int i = 0; i < 25; ++i)
          EXPECT_TRUE(e->setzen("k" + std::to_string(f) + "_" + std::to_string(i), i));
      });
    for (auto& f : faeden) f.join();
    // Readers see the change at once, before it is on disk.
    EXPECT_EQ(e->ganzzahl("k3_24"), 24);
    e->warten();
    EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->alle().size(), 100u);
    // Changes still queued when the store goes are written by then.
    e->setzen("spaet", "ja");
    e->entfernen("k0_0");
  }
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_EQ(e->text("spaet"), "ja");
  EXPECT_FALSE(e->wert("k0_0"));
  EXPECT_EQ(e->alle().size(), 100u);
}
